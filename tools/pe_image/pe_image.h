// A PE32 file (a 32-bit Windows DLL or program) read from its bytes on disk,
// not from what the loader makes of them: its headers, its sections, and the
// tables a host's loader reads (imports, base relocations). Every read stays
// inside the file: one that would run off its end gives nothing.
#pragma once

#include <windows.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pe_image {

class PeImage {
  public:
    // Empty when the file cannot be read.
    explicit PeImage(const std::wstring& path);
    explicit PeImage(const std::string& path);

    size_t Size() const { return bytes_.size(); }
    bool Has(size_t offset, size_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }

    template <typename T> std::optional<T> Read(size_t offset) const {
        if (!Has(offset, sizeof(T)))
            return std::nullopt;
        T value{};
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }

    // The zero-terminated text at the offset, up to the file's end.
    std::string ReadText(size_t offset) const;

    // Reads the headers and the section table: false for a file that is no
    // PE32 image. What follows is valid only after it returned true.
    bool Parse();

    const IMAGE_NT_HEADERS32& Headers() const { return headers_; }
    IMAGE_DATA_DIRECTORY Directory(int index) const {
        return headers_.OptionalHeader.DataDirectory[index];
    }
    const std::vector<IMAGE_SECTION_HEADER>& Sections() const { return sections_; }

    // The file offset of a relative virtual address, or 0 when no section
    // holds it.
    size_t OffsetOf(DWORD rva) const;
    const IMAGE_SECTION_HEADER* SectionOf(DWORD rva) const;

    // The bytes of a section as they are in the file.
    std::string_view SectionBytes(const IMAGE_SECTION_HEADER& section) const;
    // Those of them that are the running image's: none of a section that is
    // not (IsMapped), and not the file's padding past the section's size.
    std::string_view MappedBytes(const IMAGE_SECTION_HEADER& section) const;

    bool Contains(std::string_view text) const;

    // Each imported DLL with the names of the functions taken from it by
    // name.
    std::map<std::string, std::set<std::string>> Imports() const;

    // The base relocations: each fixup's type and the address it fixes.
    struct Fixup {
        int type;
        DWORD rva;
    };
    std::vector<Fixup> Fixups() const;

  private:
    std::vector<char> bytes_;
    IMAGE_NT_HEADERS32 headers_{};
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

// Whether the section is part of the image that the loader makes: not one
// marked as discardable (the debug sections of a DLL that keeps its
// symbols), and one that takes room in the image.
bool IsMapped(const IMAGE_SECTION_HEADER& section);

// The section's name, up to its eight characters (a long name reads as "/"
// and an offset into the symbol table's strings).
std::string NameOf(const IMAGE_SECTION_HEADER& section);

} // namespace pe_image
