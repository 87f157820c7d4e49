#pragma once
// Where the PE format keeps what the rewriter and its benchmark read and write:
// offsets into the headers, each from the start of its own header.

#include <QtGlobal>

namespace PeFormat {

enum DosHeaderField { DosPeOffset = 0x3c, DosHeaderSize = 0x40 };
constexpr int peSignatureSize = 4;
enum CoffField {
    CoffSectionCount = 2,
    CoffSymbolTable = 8,
    CoffSymbolCount = 12,
    CoffOptionalHeaderSize = 16,
    CoffHeaderSize = 20,
};
enum OptionalHeaderField {
    OptionalMagic = 0,
    OptionalInitializedDataSize = 8,
    OptionalEntryPoint = 16,
    OptionalSectionAlignment = 32,
    OptionalFileAlignment = 36,
    OptionalSizeOfImage = 56,
    OptionalChecksum = 64,
    OptionalDirectoryCount32 = 92, // PE32+ has wider fields before it
    OptionalDirectories32 = 96,
    OptionalDirectoryCount64 = 108,
    OptionalDirectories64 = 112,
};
enum OptionalMagicValue : quint16 { Pe32Magic = 0x10b, Pe32PlusMagic = 0x20b };
enum DataDirectoryField { DirectoryAddress = 0, DirectorySize = 4, DirectoryEntrySize = 8 };
enum SectionEntryField {
    SectionVirtualSize = 8,
    SectionVirtualAddress = 12,
    SectionRawSize = 16,
    SectionRawPointer = 20,
    SectionCharacteristics = 36,
    SectionEntrySize = 40,
};
enum DebugEntryField { DebugRawPointer = 24, DebugEntrySize = 28 };

} // namespace PeFormat
