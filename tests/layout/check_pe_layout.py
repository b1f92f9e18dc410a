#!/usr/bin/python3
"""check_pe_layout.py IMAGE IMGINFO [--require]

Loads a boot image with pefile, an independent PE/COFF reader, checks the PE
fields that the image layout fixes and the rules that tie them together, and
compares them with what orvane-imginfo reports. Exit 0 when all hold, 1 on a
failure, 77 (skipped) when the image is missing and --require is not given.
"""
import os
import subprocess
import sys

import pefile

SECTION_ALIGNMENT = 0x1000
FILE_ALIGNMENT = 0x200
TEXT_CHARACTERISTICS = 0x60000020  # code, execute, read
DATA_CHARACTERISTICS = 0xC0000040  # initialised data, read, write


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Checker:
    def __init__(self):
        self.failures = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.failures.append(f"{what}: {actual:#x} != {expected:#x}"
                                 if isinstance(actual, int) and isinstance(expected, int)
                                 else f"{what}: {actual!r} != {expected!r}")

    def true(self, what, condition):
        if not condition:
            self.failures.append(what)


def section_name(section):
    return section.Name.rstrip(b"\0").decode("ascii", "replace")


def check_pe(pe, data, c):
    c.equal("DOS signature", data[:2], b"MZ")
    c.equal("e_lfanew", pe.DOS_HEADER.e_lfanew, 0x40)
    c.equal("PE signature", data[0x40:0x44], b"PE\0\0")

    fh = pe.FILE_HEADER
    c.equal("Machine", fh.Machine, 0x1C2)
    c.equal("NumberOfSections", fh.NumberOfSections, 2)
    c.equal("SizeOfOptionalHeader", fh.SizeOfOptionalHeader, 0x90)
    c.equal("Characteristics", fh.Characteristics, 0x0306)
    c.equal("TimeDateStamp", fh.TimeDateStamp, 0)
    c.equal("PointerToSymbolTable", fh.PointerToSymbolTable, 0)

    oh = pe.OPTIONAL_HEADER
    c.equal("Magic", oh.Magic, 0x10B)
    c.equal("ImageBase", oh.ImageBase, 0)
    c.equal("SectionAlignment", oh.SectionAlignment, SECTION_ALIGNMENT)
    c.equal("FileAlignment", oh.FileAlignment, FILE_ALIGNMENT)
    c.equal("SizeOfHeaders", oh.SizeOfHeaders, 0x1000)
    c.equal("Subsystem", oh.Subsystem, 10)
    c.equal("SizeOfUninitializedData", oh.SizeOfUninitializedData, 0)
    c.equal("NumberOfRvaAndSizes", oh.NumberOfRvaAndSizes, 6)
    for directory in oh.DATA_DIRECTORY:
        c.true(f"data directory {directory.name} is not empty",
               directory.VirtualAddress == 0 and directory.Size == 0)

    c.equal("section names", [section_name(s) for s in pe.sections], [".text", ".data"])
    if len(pe.sections) != 2:
        return
    text, data_section = pe.sections
    for s in pe.sections:
        c.equal(f"{section_name(s)} file offset = RVA", s.PointerToRawData, s.VirtualAddress)
        c.equal(f"{section_name(s)} relocations", (s.PointerToRelocations, s.NumberOfRelocations), (0, 0))
    c.equal(".text characteristics", text.Characteristics, TEXT_CHARACTERISTICS)
    c.equal(".data characteristics", data_section.Characteristics, DATA_CHARACTERISTICS)

    c.equal(".text address", text.VirtualAddress, 0x1000)
    c.equal("BaseOfCode", oh.BaseOfCode, text.VirtualAddress)
    c.equal(".text raw size", text.SizeOfRawData, text.Misc_VirtualSize)
    c.equal("SizeOfCode", oh.SizeOfCode, text.Misc_VirtualSize)
    c.equal(".data address", data_section.VirtualAddress, text.VirtualAddress + text.Misc_VirtualSize)
    c.true(".data address is not section-aligned", data_section.VirtualAddress % SECTION_ALIGNMENT == 0)
    c.equal("BaseOfData", oh.BaseOfData, data_section.VirtualAddress)
    c.equal("end of .data file bytes", data_section.PointerToRawData + data_section.SizeOfRawData, len(data))
    c.true(".data raw size is not file-aligned", data_section.SizeOfRawData % FILE_ALIGNMENT == 0)
    c.true(".data virtual size is not file-aligned", data_section.Misc_VirtualSize % FILE_ALIGNMENT == 0)
    c.true(".data virtual size is below its file bytes",
           data_section.Misc_VirtualSize >= data_section.SizeOfRawData)
    c.equal("SizeOfInitializedData", oh.SizeOfInitializedData, data_section.Misc_VirtualSize)
    c.equal("SizeOfImage", oh.SizeOfImage,
            align_up(data_section.VirtualAddress + data_section.Misc_VirtualSize, SECTION_ALIGNMENT))
    c.true(f"entry point {oh.AddressOfEntryPoint:#x} is outside .text",
           text.VirtualAddress <= oh.AddressOfEntryPoint < text.VirtualAddress + text.Misc_VirtualSize)

    # A PE loader's mapping puts every file byte at its own offset.
    mapped = pe.get_memory_mapped_image()
    c.true("the mapped image differs from the file", mapped[:len(data)] == data)


def imginfo_report(imginfo, image_path, c):
    run = subprocess.run([imginfo, image_path], capture_output=True, text=True)
    if run.returncode != 0:
        c.failures.append(f"orvane-imginfo exits with {run.returncode}: {run.stderr.strip()}")
        return None
    report = {}
    for line in run.stdout.splitlines():
        name, sep, value = line.partition(" = ")
        if sep:
            report[name] = value
    return report


def check_imginfo_agrees(pe, report, c):
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    expected = {
        "coff.machine": fh.Machine,
        "coff.section_count": fh.NumberOfSections,
        "coff.characteristics": fh.Characteristics,
        "optional.magic": oh.Magic,
        "optional.major_linker_version": oh.MajorLinkerVersion,
        "optional.minor_linker_version": oh.MinorLinkerVersion,
        "optional.size_of_code": oh.SizeOfCode,
        "optional.size_of_initialized_data": oh.SizeOfInitializedData,
        "optional.entry_point": oh.AddressOfEntryPoint,
        "optional.base_of_code": oh.BaseOfCode,
        "optional.base_of_data": oh.BaseOfData,
        "optional.size_of_image": oh.SizeOfImage,
        "optional.size_of_headers": oh.SizeOfHeaders,
        "optional.major_image_version": oh.MajorImageVersion,
        "optional.subsystem": oh.Subsystem,
        "optional.directory_count": oh.NumberOfRvaAndSizes,
    }
    for s in pe.sections:
        prefix = "section" + section_name(s) + "."
        expected[prefix + "virtual_size"] = s.Misc_VirtualSize
        expected[prefix + "virtual_address"] = s.VirtualAddress
        expected[prefix + "raw_size"] = s.SizeOfRawData
        expected[prefix + "raw_pointer"] = s.PointerToRawData
        expected[prefix + "characteristics"] = s.Characteristics
    for name, value in expected.items():
        if name not in report:
            c.failures.append(f"orvane-imginfo does not report {name}")
        else:
            c.equal(f"orvane-imginfo {name}", int(report[name], 0), value)


def main():
    args = [a for a in sys.argv[1:] if a != "--require"]
    require = "--require" in sys.argv[1:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    image_path, imginfo = args
    if not os.path.exists(image_path):
        print(f"no image at {image_path}" + ("" if require else ": skipped"))
        return 1 if require else 77

    with open(image_path, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data)
    c = Checker()
    check_pe(pe, data, c)
    report = imginfo_report(imginfo, image_path, c)
    if report is not None:
        check_imginfo_agrees(pe, report, c)
    for warning in pe.get_warnings():
        print(f"pefile warning: {warning}")
    for failure in c.failures:
        print(f"FAIL {failure}")
    print(f"{image_path}: {'ok' if not c.failures else f'{len(c.failures)} failures'}")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
