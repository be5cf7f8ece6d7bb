// The Lua library: every function the module gives a template, listed once,
// by table, in the order each table registers them. A template calls
// X(Name) as the global Name; its C function is LuaName. The module builds
// its four registration tables and declarations from these lists, the
// fuzzer and the template reference are checked against them, and a test
// compares them with the globals a template sees.
#pragma once

#define FIELDSCOPE_STREAM_LIBRARY(X)                                                                   \
    X(ReadBits) X(ReadBytes) X(PeekBits) X(PeekBytes) X(Align) X(SkipBits) X(SkipBytes)             \
    X(GetFilePosition) X(SetFilePosition) X(Seek) X(BytesTillEOF) X(AsciizStringLength)              \
    X(UnicodeStringLength) X(FindMasked8) X(FindMasked16) X(FindMasked32) X(UpdateAddress)           \
    X(ReverseBits) X(Bit0First) X(Bit7First)

#define FIELDSCOPE_NUMBER_LIBRARY(X)                                                                   \
    X(Dec) X(Hex) X(DecHex) X(HexDec) X(Char) X(CharDec) X(CharHex) X(DecChar) X(HexChar) X(Str)    \
    X(SaveNumberOutputMode) X(RestoreNumberOutputMode) X(ToI8) X(ToUI8) X(ToI16) X(ToUI16) X(ToI32) \
    X(ToUI32) X(ToI64) X(ToUI64) X(ToR32) X(ToR64) X(ToR80) X(PrintI8) X(PrintUI8) X(PrintI16)      \
    X(PrintUI16) X(PrintI32) X(PrintUI32) X(PrintI64) X(PrintUI64) X(PrintR32) X(PrintR64)          \
    X(PrintR80) X(TestBit) X(And) X(Or) X(Xor) X(Intel) X(Motorola) X(DecodeFileTime)               \
    X(DecodeUnixTime)

#define FIELDSCOPE_TEXT_CONVERSION_LIBRARY(X) X(StringFromCodePage) X(StringFromUnicode)

#define FIELDSCOPE_OUTPUT_LIBRARY(X)                                                                   \
    X(SetStyleColors) X(PrintDoubleQuotedString) X(PrintSingleQuotedString) X(BlockComment)         \
    X(PrintSLCommentNA) X(PrintSLComment) X(PrintWarningComment) X(PrintMLComment) X(PrintType)     \
    X(PrintName) X(PrintPunctuation) X(PrintNumber) X(CrLf) X(UnCrLf) X(StartFolding)               \
    X(EndFolding) X(HideFoldings) X(IncIndent) X(DecIndent) X(WarningBox) X(ErrorBox) X(YesNoBox)   \
    X(AlignToColumn) X(HideAddressBar) X(Choice)

// All four, in the order the module registers them.
#define FIELDSCOPE_LIBRARY(X)                                                                          \
    FIELDSCOPE_STREAM_LIBRARY(X) FIELDSCOPE_NUMBER_LIBRARY(X) FIELDSCOPE_TEXT_CONVERSION_LIBRARY(X) \
    FIELDSCOPE_OUTPUT_LIBRARY(X)
