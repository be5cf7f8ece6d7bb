-- Windows minidump (.dmp): header, stream directory, and the streams: system information, threads with their stacks and contexts, modules with names, versions and CodeView records, memory ranges (32- and 64-bit lists), exception, miscellaneous information, memory regions, unloaded modules, comments
-- magic: 0 "MDMP" 93 A7
-- extensions: dmp mdmp
-- param: limit the most entries listed per stream (default 10000; all: every one)
local S = require "layout"
local D = require "disk"
local R = require "rows"

local STREAM_LIMIT = 4096
local NAME_LIMIT = 4096         -- bytes of a module name read

local streamNames = {[0] = "Unused", [3] = "ThreadList", [4] = "ModuleList", [5] = "MemoryList", [6] = "Exception",
    [7] = "SystemInfo", [8] = "ThreadExList", [9] = "Memory64List", [10] = "CommentA", [11] = "CommentW",
    [12] = "HandleData", [13] = "FunctionTable", [14] = "UnloadedModuleList", [15] = "MiscInfo",
    [16] = "MemoryInfoList", [17] = "ThreadInfoList", [18] = "HandleOperationList", [19] = "Token",
    [20] = "JavaScriptData", [21] = "SystemMemoryInfo", [22] = "ProcessVmCounters", [23] = "IptTrace",
    [24] = "ThreadNames", [0x47670001] = "BreakpadInfo", [0x47670002] = "AssertionInfo",
    [0x47670003] = "LinuxCpuInfo", [0x47670004] = "LinuxProcStatus", [0x47670005] = "LinuxLsbRelease",
    [0x47670006] = "LinuxCmdLine", [0x47670007] = "LinuxEnviron", [0x47670008] = "LinuxAuxv",
    [0x47670009] = "LinuxMaps", [0x4767000A] = "LinuxDsoDebug"}
local architectures = {[0] = "x86", [1] = "MIPS", [2] = "Alpha", [3] = "PowerPC", [4] = "SHx", [5] = "ARM",
    [6] = "IA64", [7] = "Alpha64", [8] = "MSIL", [9] = "AMD64", [10] = "x86 on Win64", [12] = "ARM64",
    [0x8001] = "SPARC", [0x8002] = "PowerPC64", [0x8003] = "ARM64 (old)", [0x8004] = "MIPS64", [0xFFFF] = "unknown"}
local platforms = {[0] = "Win32s", [1] = "Win32 on Windows", [2] = "Win32NT", [3] = "Win32 on CE",
    [0x8101] = "macOS", [0x8102] = "iOS", [0x8201] = "Linux", [0x8202] = "Solaris", [0x8203] = "Android",
    [0x8204] = "PS3", [0x8205] = "Native Client", [0x8206] = "Fuchsia"}
local productTypes = {[1] = "workstation", [2] = "domain controller", [3] = "server"}
local states = {[0x1000] = "commit", [0x2000] = "reserve", [0x10000] = "free"}
local types = {[0] = "none", [0x20000] = "private", [0x40000] = "mapped", [0x1000000] = "image"}
local flagNames = {{0x1, "WithDataSegs"}, {0x2, "WithFullMemory"}, {0x4, "WithHandleData"},
    {0x8, "FilterMemory"}, {0x10, "ScanMemory"}, {0x20, "WithUnloadedModules"},
    {0x40, "WithIndirectlyReferencedMemory"}, {0x80, "FilterModulePaths"}, {0x100, "WithProcessThreadData"},
    {0x200, "WithPrivateReadWriteMemory"}, {0x400, "WithoutOptionalData"}, {0x800, "WithFullMemoryInfo"},
    {0x1000, "WithThreadInfo"}, {0x2000, "WithCodeSegs"}, {0x4000, "WithoutAuxiliaryState"},
    {0x8000, "WithFullAuxiliaryState"}, {0x10000, "WithPrivateWriteCopyMemory"},
    {0x20000, "IgnoreInaccessibleMemory"}, {0x40000, "WithTokenInformation"}}

local size, limit

local function Location(name)
    local raw = PeekBytes(8).Data
    local length, rva = D.u32(raw, 1), D.u32(raw, 5)
    D.Value(8, "LOCATION", name, S.Dec(length) .. " bytes at " .. S.Hex(rva, 8), function()
        if length > 0 and rva + length > size then return "past the end of the file", true end
    end)
    return length, rva
end

-- A MINIDUMP_STRING: a byte count and UTF-16 text.
local function StringAt(rva, name)
    if rva == 0 or rva + 4 > size then return nil end
    S.At(rva)
    local length = D.u32(PeekBytes(4).Data, 1)
    S.Struct("struct", name)
    S.U(4, "DWORD", "Length")
    local text
    if rva + 4 + length > size then
        S.Warn("the string runs past the end of the file")
    elseif length > 0 then
        local data = PeekBytes(math.min(length, NAME_LIMIT)).Data
        text = D.Utf16(data)
        D.Value(math.min(length, NAME_LIMIT), "wchar_t", "Buffer", text, nil, true)
    end
    S.End()
    return text
end

-- A table of `count` fixed-size entries after a header, bounded by the
-- stream's size.
local function Entries(at, stop, count, entrySize, what, each)
    if at + count * entrySize > stop then
        S.Warn(S.Dec(count) .. " " .. what .. " of " .. entrySize .. " bytes do not fit the stream")
        count = math.floor((stop - at) / entrySize)
    end
    R.Each(count, limit, what, function(i)
        S.At(at + i * entrySize)
        each(i)
    end)
end

local function VersionInfo()
    S.Struct("struct", "VersionInfo", "VS_FIXEDFILEINFO")
    local signature = S.U(4, "DWORD", "Signature", function(v)
        if v ~= 0 and v ~= 0xFEEF04BD then return "not 0xfeef04bd", true end
    end, Hex)
    S.U(4, "DWORD", "StrucVersion", nil, Hex)
    local function Version(hi, lo)
        return math.floor(hi / 65536) .. "." .. hi % 65536 .. "." .. math.floor(lo / 65536) .. "." .. lo % 65536
    end
    local raw = PeekBytes(16).Data
    D.Value(8, "QWORD", "FileVersion", Version(D.u32(raw, 1), D.u32(raw, 5)))
    D.Value(8, "QWORD", "ProductVersion", Version(D.u32(raw, 9), D.u32(raw, 13)))
    S.U(4, "DWORD", "FileFlagsMask", nil, Hex)
    S.U(4, "DWORD", "FileFlags", nil, Hex)
    S.U(4, "DWORD", "FileOS", nil, Hex)
    S.U(4, "DWORD", "FileType", S.Enum({[0] = "unknown", [1] = "application", [2] = "DLL", [3] = "driver",
        [4] = "font", [5] = "virtual device", [7] = "static library"}, false))
    S.U(4, "DWORD", "FileSubtype")
    S.U(8, "QWORD", "FileDate")
    S.End()
end

-- The CodeView record names the debug file: RSDS (PDB 7.0) or NB10.
local function CodeView(length, rva)
    if length < 4 or rva + length > size then return end
    S.At(rva)
    local magic = PeekBytes(4).Data
    S.Struct("struct", "CodeViewRecord", S.Printable(magic))
    S.Text(4, "char", "Signature")
    if magic == "RSDS" and length >= 24 then
        D.Guid("GUID", "Guid")
        S.U(4, "DWORD", "Age")
        S.Text(length - 24, "char", "PdbFileName", nil, NAME_LIMIT)
    elseif magic == "NB10" and length >= 16 then
        S.U(4, "DWORD", "Offset")
        S.U(4, "DWORD", "Signature", nil, Hex)
        S.U(4, "DWORD", "Age")
        S.Text(length - 16, "char", "PdbFileName", nil, NAME_LIMIT)
    elseif length > 4 then
        S.Raw(length - 4, "BYTE", "Data")
    end
    S.End()
end

local function ModuleList(at, stop, unloaded)
    local count = S.U(4, "DWORD", "NumberOfModules")
    local modules = {}
    Entries(at + 4, stop, count, 108, "modules", function(i)
        local m = {}
        S.Struct("struct", "Module[" .. i .. "]")
        m.base = S.U(8, "QWORD", "BaseOfImage", nil, Hex)
        S.U(4, "DWORD", "SizeOfImage", nil, Hex)
        S.U(4, "DWORD", "CheckSum", nil, Hex)
        S.U(4, "DWORD", "TimeDateStamp", S.UnixTime)
        m.name = S.U(4, "DWORD", "ModuleNameRva", nil, Hex)
        VersionInfo()
        m.cvLength, m.cvRva = Location("CvRecord")
        Location("MiscRecord")
        S.U(8, "QWORD", "Reserved0")
        S.U(8, "QWORD", "Reserved1")
        S.End()
        modules[#modules + 1] = m
    end)
    for i, m in ipairs(modules) do
        StringAt(m.name, "ModuleName[" .. (i - 1) .. "]")
        CodeView(m.cvLength, m.cvRva)
    end
end

local function UnloadedModuleList(at, stop)
    local headerSize = S.U(4, "DWORD", "SizeOfHeader")
    local entrySize = S.U(4, "DWORD", "SizeOfEntry")
    local count = S.U(4, "DWORD", "NumberOfEntries")
    if entrySize < 24 then S.Warn("entries of " .. entrySize .. " bytes are too small") return end
    local names = {}
    Entries(at + headerSize, stop, count, entrySize, "unloaded modules", function(i)
        S.Struct("struct", "UnloadedModule[" .. i .. "]")
        S.U(8, "QWORD", "BaseOfImage", nil, Hex)
        S.U(4, "DWORD", "SizeOfImage", nil, Hex)
        S.U(4, "DWORD", "CheckSum", nil, Hex)
        S.U(4, "DWORD", "TimeDateStamp", S.UnixTime)
        names[#names + 1] = S.U(4, "DWORD", "ModuleNameRva", nil, Hex)
        S.End()
    end)
    for i, rva in ipairs(names) do StringAt(rva, "ModuleName[" .. (i - 1) .. "]") end
end

local function ThreadList(at, stop)
    local count = S.U(4, "DWORD", "NumberOfThreads")
    Entries(at + 4, stop, count, 48, "threads", function(i)
        S.Struct("struct", "Thread[" .. i .. "]")
        S.U(4, "DWORD", "ThreadId", nil, Hex)
        S.U(4, "DWORD", "SuspendCount")
        S.U(4, "DWORD", "PriorityClass", nil, Hex)
        S.U(4, "DWORD", "Priority")
        S.U(8, "QWORD", "Teb", nil, Hex)
        S.U(8, "QWORD", "StackStart", nil, Hex)
        Location("StackMemory")
        Location("ThreadContext")
        S.End()
    end)
end

local function MemoryList(at, stop)
    local count = S.U(4, "DWORD", "NumberOfMemoryRanges")
    Entries(at + 4, stop, count, 16, "memory ranges", function(i)
        local raw = PeekBytes(16).Data
        local start, length, rva = D.u64(raw, 1), D.u32(raw, 9), D.u32(raw, 13)
        D.Value(16, "RANGE", "Range[" .. i .. "]", S.Hex(start, 16) .. " +" .. S.Hex(length), function()
            if rva + length > size then return "data at " .. S.Hex(rva, 8) .. ", past the end of the file", true end
            return "data at " .. S.Hex(rva, 8)
        end)
    end)
end

local function Memory64List(at, stop)
    local count = S.U(8, "QWORD", "NumberOfMemoryRanges")
    local base = S.U(8, "QWORD", "BaseRva", nil, Hex)
    -- The ranges' data lie one after another from BaseRva on.
    local total = 0
    local shown = count * 16 + 16 <= stop - at and count or math.floor((stop - at - 16) / 16)
    local raw = shown > 0 and S.BytesAt(at + 16, shown * 16) or ""
    local starts = {}
    for i = 0, shown - 1 do
        starts[i] = base + total
        total = total + D.u64(raw, i * 16 + 9)
    end
    Entries(at + 16, stop, count, 16, "memory ranges", function(i)
        local start, length = D.u64(raw, i * 16 + 1), D.u64(raw, i * 16 + 9)
        D.Value(16, "RANGE", "Range[" .. i .. "]", S.Hex(start, 16) .. " +" .. S.Hex(length), function()
            if starts[i] + length > size then return "data at " .. S.Hex(starts[i]) .. ", past the end of the file", true end
            return "data at " .. S.Hex(starts[i])
        end)
    end)
    if base + total > size then S.Warn("the ranges' data run past the end of the file") end
end

local function SystemInfo(stop)
    local arch = S.U(2, "WORD", "ProcessorArchitecture", S.Enum(architectures))
    S.U(2, "WORD", "ProcessorLevel")
    S.U(2, "WORD", "ProcessorRevision", nil, Hex)
    S.U(1, "BYTE", "NumberOfProcessors")
    S.U(1, "BYTE", "ProductType", S.Enum(productTypes, false))
    S.U(4, "DWORD", "MajorVersion")
    S.U(4, "DWORD", "MinorVersion")
    S.U(4, "DWORD", "BuildNumber")
    S.U(4, "DWORD", "PlatformId", S.Enum(platforms))
    local csd = S.U(4, "DWORD", "CSDVersionRva", nil, Hex)
    S.U(2, "WORD", "SuiteMask", nil, Hex)
    S.U(2, "WORD", "Reserved2")
    if arch == 0 then
        local vendor = PeekBytes(12).Data
        D.Value(12, "char", "VendorId", S.Printable(vendor), nil, true)
        S.U(4, "DWORD", "VersionInformation", nil, Hex)
        S.U(4, "DWORD", "FeatureInformation", nil, Hex)
        S.U(4, "DWORD", "AMDExtendedCpuFeatures", nil, Hex)
    else
        S.U(8, "QWORD", "ProcessorFeatures0", nil, Hex)
        S.U(8, "QWORD", "ProcessorFeatures1", nil, Hex)
    end
    StringAt(csd, "CSDVersion")
end

local function MiscInfo(length)
    local infoSize = S.U(4, "DWORD", "SizeOfInfo")
    S.U(4, "DWORD", "Flags1", S.Flags({{0x1, "ProcessId"}, {0x2, "ProcessTimes"}, {0x4, "ProcessorPowerInfo"},
        {0x10, "ProcessIntegrity"}, {0x20, "ProcessExecuteFlags"}, {0x40, "TimeZone"}, {0x80, "ProtectedProcess"},
        {0x100, "BuildString"}, {0x200, "ProcessCookie"}}), Hex)
    S.U(4, "DWORD", "ProcessId")
    S.U(4, "DWORD", "ProcessCreateTime", S.UnixTime)
    S.U(4, "DWORD", "ProcessUserTime")
    S.U(4, "DWORD", "ProcessKernelTime")
    local n = math.min(infoSize, length)
    if n >= 44 then
        for _, name in ipairs({"ProcessorMaxMhz", "ProcessorCurrentMhz", "ProcessorMhzLimit", "ProcessorMaxIdleState",
                               "ProcessorCurrentIdleState"}) do S.U(4, "DWORD", name) end
    end
    if n >= 232 then
        S.U(4, "DWORD", "ProcessIntegrityLevel", nil, Hex)
        S.U(4, "DWORD", "ProcessExecuteFlags", nil, Hex)
        S.U(4, "DWORD", "ProtectedProcess")
        S.U(4, "DWORD", "TimeZoneId")
        S.Raw(172, "BYTE", "TimeZone")
    end
    if n >= 832 then
        D.Value(520, "wchar_t", "BuildString", D.Utf16(PeekBytes(520).Data), nil, true)
        D.Value(80, "wchar_t", "DbgBldStr", D.Utf16(PeekBytes(80).Data), nil, true)
    end
end

local function Exception()
    S.U(4, "DWORD", "ThreadId", nil, Hex)
    S.U(4, "DWORD", "Alignment")
    S.U(4, "DWORD", "ExceptionCode", S.Enum({[0xC0000005] = "access violation", [0x80000003] = "breakpoint",
        [0xC0000094] = "integer divide by zero", [0xC00000FD] = "stack overflow", [0xE06D7363] = "C++ exception",
        [0x80000004] = "single step", [0xC000001D] = "illegal instruction"}, false), Hex)
    S.U(4, "DWORD", "ExceptionFlags", nil, Hex)
    S.U(8, "QWORD", "ExceptionRecord", nil, Hex)
    S.U(8, "QWORD", "ExceptionAddress", nil, Hex)
    local n = S.U(4, "DWORD", "NumberParameters", function(v) if v > 15 then return "more than 15", true end end)
    S.U(4, "DWORD", "UnusedAlignment")
    for i = 0, 14 do
        S.U(8, "QWORD", "ExceptionInformation[" .. i .. "]", i < n and nil or function() return "unused" end, Hex)
    end
    Location("ThreadContext")
end

local function MemoryInfoList(at, stop)
    local headerSize = S.U(4, "DWORD", "SizeOfHeader")
    local entrySize = S.U(4, "DWORD", "SizeOfEntry")
    local count = S.U(8, "QWORD", "NumberOfEntries")
    if entrySize < 48 then S.Warn("entries of " .. entrySize .. " bytes are too small") return end
    Entries(at + headerSize, stop, count, entrySize, "memory regions", function(i)
        S.Struct("struct", "MemoryInfo[" .. i .. "]")
        S.U(8, "QWORD", "BaseAddress", nil, Hex)
        S.U(8, "QWORD", "AllocationBase", nil, Hex)
        S.U(4, "DWORD", "AllocationProtect", nil, Hex)
        S.U(4, "DWORD", "Alignment1")
        S.U(8, "QWORD", "RegionSize", nil, Hex)
        S.U(4, "DWORD", "State", S.Enum(states, false), Hex)
        S.U(4, "DWORD", "Protect", nil, Hex)
        S.U(4, "DWORD", "Type", S.Enum(types, false), Hex)
        S.U(4, "DWORD", "Alignment2")
        S.End()
    end)
end

local function StreamBody(index, typ, length, rva)
    local stop = rva + length
    S.At(rva)
    S.Struct("stream", (streamNames[typ] or "Stream") .. "[" .. index .. "]", S.Dec(length) .. " bytes at " .. S.Hex(rva, 8))
    if typ == 3 and length >= 4 then ThreadList(rva, stop)
    elseif typ == 4 and length >= 4 then ModuleList(rva, stop)
    elseif typ == 14 and length >= 12 then UnloadedModuleList(rva, stop)
    elseif typ == 5 and length >= 4 then MemoryList(rva, stop)
    elseif typ == 9 and length >= 16 then Memory64List(rva, stop)
    elseif typ == 7 and length >= 56 then SystemInfo(stop)
    elseif typ == 15 and length >= 24 then MiscInfo(length)
    elseif typ == 6 and length >= 168 then Exception()
    elseif typ == 16 and length >= 16 then MemoryInfoList(rva, stop)
    elseif typ == 10 then S.Text(length, "char", "Comment", nil, NAME_LIMIT)
    elseif typ == 11 then D.Value(length, "wchar_t", "Comment", D.Utf16(PeekBytes(math.min(length, NAME_LIMIT)).Data), nil, true)
    elseif length > 0 then S.Raw(length, "BYTE", "Data")
    end
    S.End()
end

S.Run(function()
    S.Begin(9, 30, 68)
    size = S.Left()
    limit = S.Limit(10000)
    if size < 32 then S.Stop("a minidump header needs 32 bytes; the file has " .. size) end
    S.Struct("struct", "Header", "32 bytes")
    S.Text(4, "char", "Signature", function(v) if v ~= "MDMP" then return "not MDMP", true end end)
    S.U(4, "DWORD", "Version", function(v)
        if v % 65536 ~= 0xA793 then return "not 0xa793 in its low half", true end
        return "implementation " .. S.Hex(math.floor(v / 65536), 4)
    end, Hex)
    local count = S.U(4, "DWORD", "NumberOfStreams")
    local dirAt = S.U(4, "DWORD", "StreamDirectoryRva", nil, Hex)
    S.U(4, "DWORD", "CheckSum", nil, Hex)
    S.U(4, "DWORD", "TimeDateStamp", S.UnixTime)
    S.U(8, "QWORD", "Flags", S.Flags(flagNames), Hex)
    S.End()
    if count == 0 then S.Stop("the dump has no streams") end
    if dirAt + count * 12 > size then S.Stop("the stream directory runs past the end of the file") end
    S.At(dirAt)
    S.Struct("table", "StreamDirectory", S.Dec(count) .. " streams")
    local streams = {}
    for i = 0, math.min(count, STREAM_LIMIT) - 1 do
        local raw = PeekBytes(12).Data
        local typ, length, rva = D.u32(raw, 1), D.u32(raw, 5), D.u32(raw, 9)
        S.Struct("struct", "Directory[" .. i .. "]", streamNames[typ] or "unknown type")
        S.U(4, "DWORD", "StreamType", function(v) return streamNames[v] or "unknown" end, Hex)
        Location("Location")
        S.End()
        streams[#streams + 1] = {index = i, typ = typ, length = length, rva = rva}
    end
    if count > STREAM_LIMIT then S.Note((count - STREAM_LIMIT) .. " more streams not listed") end
    S.End()
    for _, s in ipairs(streams) do
        if s.rva + s.length > size then
            S.Warn("stream " .. s.index .. " runs past the end of the file")
        elseif s.typ ~= 0 then
            StreamBody(s.index, s.typ, s.length, s.rva)
        end
    end
end)
