#include "tools/pe_image/pe_image.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>

namespace pe_image {
namespace {

std::vector<char> BytesOf(std::ifstream file) {
    return std::vector<char>(std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>());
}

bool Holds(const IMAGE_SECTION_HEADER& section, DWORD rva) {
    const DWORD size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
    return rva >= section.VirtualAddress && rva - section.VirtualAddress < size;
}

} // namespace

PeImage::PeImage(const std::wstring& path)
    : bytes_(BytesOf(std::ifstream(path.c_str(), std::ios::binary))) {}

PeImage::PeImage(const std::string& path)
    : bytes_(BytesOf(std::ifstream(path.c_str(), std::ios::binary))) {}

std::string PeImage::ReadText(size_t offset) const {
    std::string text;
    while (Has(offset, 1) && bytes_[offset] != 0)
        text += bytes_[offset++];
    return text;
}

bool PeImage::Parse() {
    const auto dos = Read<IMAGE_DOS_HEADER>(0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0)
        return false;
    const auto ntOffset = static_cast<size_t>(dos->e_lfanew);
    const auto headers = Read<IMAGE_NT_HEADERS32>(ntOffset);
    if (!headers || headers->Signature != IMAGE_NT_SIGNATURE ||
        headers->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return false;
    headers_ = *headers;
    const size_t table = ntOffset + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                         headers_.FileHeader.SizeOfOptionalHeader;
    sections_.clear();
    for (WORD i = 0; i < headers_.FileHeader.NumberOfSections; ++i) {
        const auto section = Read<IMAGE_SECTION_HEADER>(table + i * sizeof(IMAGE_SECTION_HEADER));
        if (!section)
            return false;
        sections_.push_back(*section);
    }
    return true;
}

size_t PeImage::OffsetOf(DWORD rva) const {
    const IMAGE_SECTION_HEADER* section = SectionOf(rva);
    return section ? section->PointerToRawData + (rva - section->VirtualAddress) : 0;
}

const IMAGE_SECTION_HEADER* PeImage::SectionOf(DWORD rva) const {
    for (const IMAGE_SECTION_HEADER& section : sections_)
        if (Holds(section, rva))
            return &section;
    return nullptr;
}

std::string_view PeImage::SectionBytes(const IMAGE_SECTION_HEADER& section) const {
    if (!Has(section.PointerToRawData, section.SizeOfRawData))
        return {};
    return std::string_view(bytes_.data() + section.PointerToRawData, section.SizeOfRawData);
}

std::string_view PeImage::MappedBytes(const IMAGE_SECTION_HEADER& section) const {
    if (!IsMapped(section))
        return {};
    const std::string_view bytes = SectionBytes(section);
    return bytes.substr(0, std::min<size_t>(bytes.size(), section.Misc.VirtualSize));
}

bool PeImage::Contains(std::string_view text) const {
    return std::search(bytes_.begin(), bytes_.end(), text.begin(), text.end()) != bytes_.end();
}

std::map<std::string, std::set<std::string>> PeImage::Imports() const {
    std::map<std::string, std::set<std::string>> imports;
    const IMAGE_DATA_DIRECTORY directory = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (directory.VirtualAddress == 0)
        return imports;
    for (size_t offset = OffsetOf(directory.VirtualAddress);;
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto descriptor = Read<IMAGE_IMPORT_DESCRIPTOR>(offset);
        if (!descriptor || descriptor->Name == 0)
            break;
        std::set<std::string>& functions = imports[ReadText(OffsetOf(descriptor->Name))];
        const DWORD thunks = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk
                                                            : descriptor->FirstThunk;
        for (size_t thunk = OffsetOf(thunks); thunk != 0; thunk += sizeof(DWORD)) {
            const auto entry = Read<DWORD>(thunk);
            if (!entry || *entry == 0)
                break;
            if (!(*entry & IMAGE_ORDINAL_FLAG32)) // by name: a hint, then the name
                functions.insert(ReadText(OffsetOf(*entry) + sizeof(WORD)));
        }
    }
    return imports;
}

std::vector<PeImage::Fixup> PeImage::Fixups() const {
    std::vector<Fixup> fixups;
    const IMAGE_DATA_DIRECTORY directory = Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    const size_t start = OffsetOf(directory.VirtualAddress);
    if (directory.VirtualAddress == 0 || start == 0)
        return fixups;
    for (size_t block = start; block + sizeof(IMAGE_BASE_RELOCATION) <= start + directory.Size;) {
        const auto header = Read<IMAGE_BASE_RELOCATION>(block);
        if (!header || header->SizeOfBlock < sizeof *header)
            break;
        for (size_t entry = block + sizeof *header; entry + 2 <= block + header->SizeOfBlock;
             entry += 2) {
            const auto word = Read<WORD>(entry);
            if (!word)
                return fixups;
            fixups.push_back({*word >> 12, header->VirtualAddress + (*word & 0xFFFu)});
        }
        block += header->SizeOfBlock;
    }
    return fixups;
}

bool IsMapped(const IMAGE_SECTION_HEADER& section) {
    return !(section.Characteristics & IMAGE_SCN_MEM_DISCARDABLE) && section.Misc.VirtualSize > 0;
}

std::string NameOf(const IMAGE_SECTION_HEADER& section) {
    const auto* name = reinterpret_cast<const char*>(section.Name);
    return std::string(name, strnlen(name, IMAGE_SIZEOF_SHORT_NAME));
}

} // namespace pe_image
