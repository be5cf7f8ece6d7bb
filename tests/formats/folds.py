"""The structures of a listing: a fold's header line and the lines inside
it, so a test can compare one record's fields at a time."""


class Block:
    def __init__(self, header, lines):
        self.header = header
        self.lines = lines          # every line inside the fold, nested ones too

    @property
    def offset(self):
        return self.header.offset

    def field(self, name, nth=0):
        found = [l for l in self.lines if l.name == name]
        assert len(found) > nth, f"no field {name!r} in {self.header.text!r}"
        return found[nth]

    def named(self, name):
        return [l for l in self.lines if l.name == name]

    def starting(self, prefix):
        """Fields whose name starts with `prefix` (arrays: "FileData[")."""
        return [l for l in self.lines if l.name and l.name.startswith(prefix)]

    def blocks(self, prefix):
        return blocks_in(self.lines, prefix)


def blocks_in(lines, prefix):
    found = []
    for i, line in enumerate(lines):
        if line.header and line.name and line.name.startswith(prefix):
            inner = []
            for other in lines[i + 1:]:
                if other.level <= line.level:
                    break
                inner.append(other)
            found.append(Block(line, inner))
    return found


def blocks(listing, prefix):
    """Every fold whose header's name starts with `prefix`, in order."""
    return blocks_in(listing.lines, prefix)


def in_fold(listing, header):
    """The lines of the fold that `header` opens, nested ones too."""
    out = []
    for line in listing.lines[header.number:]:
        if line.level <= header.level:
            break
        out.append(line)
    return out


def first(lines, name):
    """The first of `lines` with this name."""
    return next(l for l in lines if l.name == name)
