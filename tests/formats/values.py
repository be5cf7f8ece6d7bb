"""What the CBOR and MessagePack templates show of decoded values: the
lines a value makes, and the text of a plain value's line."""


def flatten(value, name, depth=0, own=None, int_key=lambda key: True):
    """(depth, name, value) of each line a value makes: an array or map
    as its line with its entries one level deeper; a map's entry named by
    its key where that is a string of at most 64 bytes or an integer for
    which int_key holds, else as Key[i] and Value[i]. own(value, name, depth)
    gives the lines of a format's own kinds, or None."""
    lines = own and own(value, name, depth)
    if lines is not None:
        return lines

    def inner(item, item_name):
        return flatten(item, item_name, depth + 1, own, int_key)

    if isinstance(value, list):
        out = [(depth, name, "array")]
        for i, item in enumerate(value):
            out += inner(item, f"[{i}]")
        return out
    if isinstance(value, dict):
        out = [(depth, name, "map")]
        for i, (key, item) in enumerate(value.items()):
            if isinstance(key, str) and len(key.encode()) <= 64:
                out += inner(item, key or '""')
            elif isinstance(key, int) and not isinstance(key, bool) and int_key(key):
                out += inner(item, f"[{key}]")
            else:
                out += inner(key, f"Key[{i}]") + inner(item, f"Value[{i}]")
        return out
    return [(depth, name, value)]


def shown_text(value):
    """The value column of a boolean, number, string or byte string: a
    float as a number, to be compared as one; None for text the template
    escapes or cuts (not compared) and for other kinds."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return value
    if isinstance(value, str):
        return f'"{value}"' if len(value) <= 256 and value.isascii() and value.isprintable() else None
    if isinstance(value, bytes):
        return " ".join(f"{b:02X}" for b in value[:16]) + (" ..." if len(value) > 16 else "")
    return None
