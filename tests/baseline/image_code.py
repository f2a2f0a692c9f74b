"""Compares the code and read-only data of two builds of the firmware image,
function by function, wherever the linker placed them.

Each function's instructions and each data symbol's bytes are listed with
every address in them (relocated words, call and jump targets) written as
symbol+offset from the link map, so moving code between files, which moves
it in the image, compares equal while any changed instruction does not.

  image_code.py OLD.efi OLD.map NEW.efi NEW.map
"""
import re
import struct
import subprocess
import sys


def symbols(map_path):
    """(section, rva, name) of every public and static symbol in the link map."""
    out = []
    for line in open(map_path):
        m = re.match(r"\s*(\d{4}):([0-9a-fA-F]{8})\s+(\S+)\s+([0-9a-fA-F]{16})\s", line)
        if m:
            out.append((int(m.group(1)), int(m.group(4), 16), plain(m.group(3))))
    return sorted(set(out), key=lambda s: s[1])


def sections_and_relocations(image):
    data = open(image, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    reloc_rva, reloc_size = struct.unpack_from("<II", data, optional + 96 + 5 * 8)
    sections = []
    for i in range(count):
        s = optional + optional_size + 40 * i
        name = data[s:s + 8].rstrip(b"\0").decode()
        vsize, rva, rawsize, raw = struct.unpack_from("<IIII", data, s + 8)
        sections.append((name, rva, vsize, raw))

    def at(rva, n):
        for _, srva, vsize, raw in sections:
            if srva <= rva < srva + vsize:
                return data[raw + rva - srva:raw + rva - srva + n]
        return b""

    relocs = set()
    off = 0
    while off < reloc_size:
        page, size = struct.unpack("<II", at(reloc_rva + off, 8))
        if size < 8:
            break
        for i in range((size - 8) // 2):
            entry = struct.unpack("<H", at(reloc_rva + off + 8 + 2 * i, 2))[0]
            if entry >> 12 == 3:
                relocs.add(page + (entry & 0xFFF))
        off += size
    return sections, relocs, at


def plain(name):
    """Anonymous namespaces are named after the file they are in: leave that out."""
    return re.sub(r"\?A0x[0-9A-Fa-f]+@", "?A@", name)


def describe(syms, address):
    best = None
    for _, rva, name in syms:
        if rva > address:
            break
        best = (rva, name)
    if best is None:
        return hex(address)
    return best[1] + (f"+{address - best[0]:#x}" if address != best[0] else "")


def listing(image, map_path):
    syms = symbols(map_path)
    sections, relocs, at = sections_and_relocations(image)
    text = next(s for s in sections if s[0] == ".text")
    text_syms = [s for s in syms if s[0] == 1]
    starts = [s[1] for s in text_syms] + [text[1] + text[2]]
    bodies = {}
    insns = []
    for line in subprocess.run(["llvm-objdump", "-d", image], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(.*)", line)
        if m:
            insns.append((int(m.group(1), 16), len(m.group(2).split()), m.group(3)))
    for index, (_, rva, name) in enumerate(text_syms):
        end = starts[index + 1]
        body = []
        for address, length, asm in insns:
            if not rva <= address < end:
                continue
            asm = re.sub(r"\s+#.*", "", asm).split("<")[0].strip()
            for r in range(address, address + length - 3):
                if r in relocs:
                    value = struct.unpack("<I", at(r, 4))[0]
                    asm = asm.replace(str(value), describe(syms, value)).replace(hex(value), describe(syms, value))
            m = re.match(r"(call[lw]?|j[a-z]+)\s+0x([0-9a-f]+)$", asm)
            if m:
                target = int(m.group(2), 16)
                where = f"+{target - rva:#x}" if rva <= target < end else describe(syms, target)
                asm = f"{m.group(1)} {where}"
            body.append(asm)
        while body and body[-1] == "int3":  # padding up to the next function
            body.pop()
        bodies[name] = body
    data_syms = [s for s in syms if s[0] == 2]
    rdata = next(s for s in sections if s[0] == ".rdata")
    dstarts = [s[1] for s in data_syms] + [rdata[1] + rdata[2]]
    for index, (_, rva, name) in enumerate(data_syms):
        end = dstarts[index + 1]
        raw = at(rva, end - rva)
        words, i = [], 0
        while i < len(raw):
            if rva + i in relocs:
                words.append(describe(syms, struct.unpack_from("<I", raw, i)[0]))
                i += 4
            else:
                words.append(f"{raw[i]:02X}")
                i += 1
        bodies[name] = words
    return bodies


def main(argv):
    old, new = listing(argv[0], argv[1]), listing(argv[2], argv[3])
    same = sorted(n for n in old if n in new and old[n] == new[n])
    changed = sorted(n for n in old if n in new and old[n] != new[n])
    gone = sorted(n for n in old if n not in new)
    added = sorted(n for n in new if n not in old)
    print(f"{len(same)} symbols the same, {len(changed)} changed, {len(gone)} gone, {len(added)} added")
    for title, names in (("changed", changed), ("gone", gone), ("added", added)):
        for n in names:
            print(f"  {title}: {n}")
    return 1 if changed or gone or added else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
