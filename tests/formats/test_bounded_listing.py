"""Every template on its signature followed by 1 MiB of zeros, and of 0xFF:
the run ends on its own with a bounded listing and a warning, however the
template's loops take counts and sizes of all zeros or all ones. A template
without a signature reads any file, so nothing is damaged for it: it only
has to stay bounded."""
import pytest

import samples
import signatures
from listing import TEMPLATES, run

FILL = 1 << 20
# An unbounded loop over 1 MiB makes hundreds of thousands of lines at one
# entry per word; a template lists some tens of thousands of lines before it
# sums up the rest.
MAX_LINES = 100_000


def signature_then(fill, offset, pattern):
    data = bytearray([fill]) * (offset + len(pattern) + FILL)
    for i, byte in enumerate(pattern):
        data[offset + i] = fill if byte is None else byte
    return bytes(data)


@pytest.mark.parametrize("template", samples.templates())
def test_signature_then_a_mebibyte_of_zeros_or_ones(template, tmp_path, full):
    magics = signatures.read(TEMPLATES / f"{template}.lua")[0]
    failures = []
    for offset, pattern in (magics if full else magics[:1]) or [(0, [])]:
        for fill in (0x00, 0xFF):
            shown = " ".join("??" if b is None else f"{b:02X}" for b in pattern)
            label = f"magic {offset}: {shown}, then {fill:#04x}"
            path = tmp_path / "filled"
            path.write_bytes(signature_then(fill, offset, pattern))
            listing = run(template, path, timeout=30)
            last = listing.lines[-1].text if listing.lines else ""
            if "Script aborted" in last:
                failures.append(f"{label}: still running after 30 s ({len(listing.lines)} lines)")
            elif listing.exit != 0 or listing.errors():
                detail = listing.errors()[0].text if listing.errors() else listing.stderr.strip()[-300:]
                failures.append(f"{label}: exit {listing.exit}: {detail}")
            elif len(listing.lines) > MAX_LINES:
                failures.append(f"{label}: {len(listing.lines)} lines")
            elif magics and not listing.warnings():
                failures.append(f"{label}: no warning")
    assert not failures, f"{template}:\n" + "\n".join(failures)
