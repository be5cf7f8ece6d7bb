#!/usr/bin/env python3
"""Writes the small sample files that the bundled templates are shown and
tested on. Standard library only; every file is built here byte by byte (or
with zlib/zipfile), so the output is the same on every run."""
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def bmp():
    # 8x4 pixels, 8 bits per pixel with a 16-entry palette: rows are padded
    # to 4 bytes already, stored bottom-up.
    width, height, colours = 8, 4, 16
    palette = b"".join(struct.pack("<BBBB", i * 16, 255 - i * 16, (i * 40) & 255, 0) for i in range(colours))
    pixels = bytes((x + y * 3) % colours for y in range(height) for x in range(width))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, colours, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + palette + pixels


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png():
    width, height = 16, 8
    # Each row: filter type 0, then RGB triples.
    raw = b"".join(b"\x00" + b"".join(bytes((x * 16, y * 32, 128)) for x in range(width))
                   for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + png_chunk(b"gAMA", struct.pack(">I", 45455))
            + png_chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1))
            + png_chunk(b"tEXt", b"Comment\x00Made by make-samples.py")
            + png_chunk(b"IDAT", zlib.compress(raw, 9))
            + png_chunk(b"IEND", b""))


def gif_sub_blocks(data):
    out = b""
    for i in range(0, len(data), 255):
        piece = data[i:i + 255]
        out += bytes([len(piece)]) + piece
    return out + b"\x00"


def gif():
    # A 4x4 two-frame animation; each frame's image data is LZW with a 2-bit
    # minimum code size: clear, sixteen literal codes, end (codes 3 bits wide
    # until the table grows, which these few codes never make it do... so we
    # emit clear codes to keep the width at 3 bits).
    def lzw(pixels):
        codes = []
        for i, p in enumerate(pixels):
            if i % 2 == 0:
                codes.append(4)  # clear: the table never grows past 3-bit codes
            codes.append(p)
        codes.append(5)  # end of information
        bits, count, out = 0, 0, bytearray()
        for c in [4] + codes:
            bits |= c << count
            count += 3
            while count >= 8:
                out.append(bits & 255)
                bits >>= 8
                count -= 8
        if count:
            out.append(bits & 255)
        return bytes(out)

    palette = bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    screen = struct.pack("<HHBBB", 4, 4, 0x80 | (1 << 4) | 1, 0, 0)
    out = b"GIF89a" + screen + palette
    out += b"\x21\xff\x0bNETSCAPE2.0" + b"\x03\x01\x00\x00\x00"
    out += b"\x21\xfe" + gif_sub_blocks(b"Fieldscope sample")
    for frame in range(2):
        out += b"\x21\xf9\x04" + struct.pack("<BHB", 0x04 | 0x01, 50, 3) + b"\x00"
        local = frame == 1
        packed = (0x80 | 1) if local else 0
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, 4, 4, packed)
        if local:
            out += bytes([255, 255, 255, 128, 128, 128, 0, 0, 0, 255, 255, 0])
        pixels = [(x + y + frame) % 3 for y in range(4) for x in range(4)]
        out += b"\x02" + gif_sub_blocks(lzw(pixels))
    return out + b"\x3b"


def wav():
    rate, channels, bits = 8000, 1, 16
    samples = b"".join(struct.pack("<h", int(8000 * ((i % 40) - 20) / 20)) for i in range(400))
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    info = b"INFO" + b"INAM" + struct.pack("<I", 11) + b"Sawtooth A\x00" + b"\x00" \
        + b"ISFT" + struct.pack("<I", 16) + b"make-samples.py\x00"
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"LIST" + struct.pack("<I", len(info)) + info
            + b"data" + struct.pack("<I", len(samples)) + samples)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def zip_file():
    path = os.path.join(HERE, "sample.zip")
    with zipfile.ZipFile(path, "w") as z:
        def add(name, data, method, when, extra=b""):
            info = zipfile.ZipInfo(name, when)
            info.compress_type = method
            info.extra = extra
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
        add("readme.txt", b"Fieldscope sample archive.\r\n", zipfile.ZIP_STORED, (2024, 3, 15, 12, 30, 44))
        add("docs/", b"", zipfile.ZIP_STORED, (2024, 3, 15, 12, 31, 0))
        add("docs/notes.txt", b"notes " * 60, zipfile.ZIP_DEFLATED, (2023, 12, 31, 23, 59, 58),
            extra=b"UT" + struct.pack("<HBI", 5, 1, 1704067198))
        z.comment = b"made by make-samples.py"
    with open(path, "rb") as f:
        return f.read()


def elf64_le():
    # x86-64 executable: exit(42). Header, one PT_LOAD, .text, .shstrtab.
    code = bytes.fromhex("b83c000000bf2a0000000f05")  # mov eax,60; mov edi,42; syscall
    shstrtab = b"\x00.text\x00.shstrtab\x00"
    base = 0x400000
    phoff, ehsize, phsize, shsize = 64, 64, 56, 64
    text_off = phoff + phsize
    str_off = text_off + len(code)
    shoff = (str_off + len(shstrtab) + 7) & ~7
    entry = base + text_off
    ident = b"\x7fELF" + bytes([2, 1, 1, 0, 0]) + bytes(7)
    header = ident + struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, entry, phoff, shoff, 0, ehsize, phsize, 1, shsize, 3, 2)
    load = struct.pack("<IIQQQQQQ", 1, 5, 0, base, base, str_off, str_off, 0x1000)
    body = header + load + code + shstrtab
    body += bytes(shoff - len(body))
    sections = bytes(shsize)
    sections += struct.pack("<IIQQQQIIQQ", 1, 1, 6, entry, text_off, len(code), 0, 0, 16, 0)
    sections += struct.pack("<IIQQQQIIQQ", 7, 3, 0, 0, str_off, len(shstrtab), 0, 0, 1, 0)
    return body + sections


def elf32_be():
    # 32-bit big-endian PowerPC relocatable object: .text, .data, .shstrtab.
    code = bytes.fromhex("3860002a4e800020")  # li r3,42; blr
    data = b"Fieldscope\x00\x00"
    shstrtab = b"\x00.text\x00.data\x00.shstrtab\x00"
    ehsize, shsize = 52, 40
    text_off = ehsize
    data_off = text_off + len(code)
    str_off = data_off + len(data)
    shoff = (str_off + len(shstrtab) + 3) & ~3
    ident = b"\x7fELF" + bytes([1, 2, 1, 0, 0]) + bytes(7)
    header = ident + struct.pack(">HHIIIIIHHHHHH", 1, 20, 1, 0, 0, shoff, 0, ehsize, 0, 0, shsize, 4, 3)
    body = header + code + data + shstrtab
    body += bytes(shoff - len(body))
    sections = bytes(shsize)
    sections += struct.pack(">IIIIIIIIII", 1, 1, 6, 0, text_off, len(code), 0, 0, 4, 0)
    sections += struct.pack(">IIIIIIIIII", 7, 1, 3, 0, data_off, len(data), 0, 0, 4, 0)
    sections += struct.pack(">IIIIIIIIII", 13, 3, 0, 0, str_off, len(shstrtab), 0, 0, 1, 0)
    return body + sections


def pe(machine64):
    # A console program with two sections: .text (ret) and .idata importing
    # ExitProcess from KERNEL32.dll. File alignment 0x200, sections 0x1000.
    file_align, sect_align = 0x200, 0x1000
    stub = b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21This program cannot be run in DOS mode.\r\r\n$"
    lfanew = 0x40 + len(stub)
    lfanew = (lfanew + 7) & ~7
    dos = struct.pack("<2s13H8sHH20sI", b"MZ", 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0,
                      bytes(8), 0, 0, bytes(20), lfanew)
    dos = (dos + stub).ljust(lfanew, b"\x00")
    opt_size = 240 if machine64 else 224
    headers_size = (lfanew + 4 + 20 + opt_size + 2 * 40 + file_align - 1) // file_align * file_align
    text_rva, idata_rva = 0x1000, 0x2000
    text = b"\xc3".ljust(file_align, b"\xcc")
    # .idata: descriptor table, ILT, IAT, hint/name, dll name.
    thunk = 8 if machine64 else 4
    desc_size = 2 * 20
    ilt = idata_rva + desc_size
    iat = ilt + 2 * thunk
    hint = iat + 2 * thunk
    name = hint + 2 + len(b"ExitProcess\x00")
    name_bytes = b"KERNEL32.dll\x00"
    pack_thunk = (lambda v: struct.pack("<Q", v)) if machine64 else (lambda v: struct.pack("<I", v))
    idata = struct.pack("<IIIII", ilt, 0, 0, name, iat) + bytes(20)
    idata += pack_thunk(hint) + pack_thunk(0) + pack_thunk(hint) + pack_thunk(0)
    idata += struct.pack("<H", 0) + b"ExitProcess\x00" + name_bytes
    idata_len = len(idata)
    idata = idata.ljust(file_align, b"\x00")
    machine = 0x8664 if machine64 else 0x14C
    chars = 0x0022 if machine64 else 0x0102
    coff = struct.pack("<HHIIIHH", machine, 2, 0x65F1A2B3, 0, 0, opt_size, chars)
    image_base = 0x140000000 if machine64 else 0x400000
    common = struct.pack("<HBBIIIII", 0x20B if machine64 else 0x10B, 14, 38, file_align, file_align, 0,
                         text_rva, text_rva)
    if machine64:
        opt = common + struct.pack("<Q", image_base)
    else:
        opt = common + struct.pack("<II", idata_rva, image_base)
    opt += struct.pack("<IIHHHHHHIIIIHH", sect_align, file_align, 6, 0, 0, 0, 6, 0, 0,
                       0x3000, headers_size, 0, 3, 0x8160 if machine64 else 0x8140)
    if machine64:
        opt += struct.pack("<QQQQ", 0x100000, 0x1000, 0x100000, 0x1000)
    else:
        opt += struct.pack("<IIII", 0x100000, 0x1000, 0x100000, 0x1000)
    opt += struct.pack("<II", 0, 16)
    dirs = [(0, 0)] * 16
    dirs[1] = (idata_rva, desc_size)
    dirs[12] = (iat, 2 * thunk)
    opt += b"".join(struct.pack("<II", *d) for d in dirs)
    assert len(opt) == opt_size
    sections = struct.pack("<8sIIIIIIHHI", b".text", 1, text_rva, file_align, headers_size, 0, 0, 0, 0, 0x60000020)
    sections += struct.pack("<8sIIIIIIHHI", b".idata", idata_len, idata_rva, file_align,
                            headers_size + file_align, 0, 0, 0, 0, 0xC0000040)
    head = (dos + b"PE\x00\x00" + coff + opt + sections).ljust(headers_size, b"\x00")
    return head + text + idata


def jpeg():
    # An 8x8 grey baseline image: one component, every quantiser 1, and
    # Huffman tables with a single one-bit code each (DC category 0, AC end
    # of block). The one block is then the bits 0 0, padded with ones.
    def segment(marker, payload):
        return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload
    out = b"\xff\xd8"
    out += segment(0xE0, b"JFIF\x00" + struct.pack(">BBBHHBB", 1, 1, 1, 72, 72, 0, 0))
    out += segment(0xFE, b"Fieldscope sample")
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC0, struct.pack(">BHHB", 8, 8, 8, 1) + bytes([1, 0x11, 0]))
    out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    out += segment(0xDA, bytes([1, 1, 0x00, 0, 63, 0]))
    out += b"\x3f"
    return out + b"\xff\xd9"


def demo():
    # A little container of our own: a text magic, numbers of each width in
    # both byte orders, a float, a time stamp, text in two encodings.
    out = b"FSDEMO\x00\x01"
    out += struct.pack("<HI", 0x1234, 0xDEADBEEF)
    out += struct.pack(">HI", 0x1234, 0xDEADBEEF)
    out += struct.pack("<fd", 1.5, 3.141592653589793)
    out += struct.pack("<I", 1718454896)  # 2024-06-15 12:34:56 UTC
    out += b"Hello, reverse engineer!\x00"
    out += "Unicode text".encode("utf-16-le") + b"\x00\x00"
    out += bytes(range(0, 256, 3))
    return out


def main():
    write("sample.bmp", bmp())
    write("sample.png", png())
    write("sample.gif", gif())
    write("sample.wav", wav())
    zip_file()
    write("sample-x86_64.elf", elf64_le())
    write("sample-ppc32.o", elf32_be())
    write("sample-x86.exe", pe(False))
    write("sample-x64.exe", pe(True))
    write("sample.jpg", jpeg())
    write("demo.bin", demo())


if __name__ == "__main__":
    main()
