-- Time stamps split in UTC and in the run's zone (the rig runs both sides in UTC)
local function show(label, t)
    if not t then
        print(label .. ": nil")
        return
    end
    print(string.format("%s: %04d-%02d-%02d %02d:%02d:%02d.%03d day %d", label, t.Year, t.Month, t.Day, t.Hour,
        t.Minute, t.Second, t.Milliseconds, t.DayOfWeek))
end
for _, seconds in ipairs({0, 86399, 951782400, 2147483647, 2147483648, 4294967295}) do
    show("unix " .. tostring(seconds), DecodeUnixTime(seconds, true))
    show("unix local " .. tostring(seconds), DecodeUnixTime(seconds))
end
local fileTimes = {
    {"epoch 1601", "\0\0\0\0\0\0\0\0"},
    {"2000-02-29 with ms", "\128\146\158\116\222\130\191\1"},
    {"largest", "\255\255\255\255\255\255\255\127"},
    {"refused", "\0\0\0\0\0\0\0\128"},
}
for _, f in ipairs(fileTimes) do
    show("file " .. f[1], DecodeFileTime({Bf = false, Bits = 64, Data = f[2]}, true))
end
show("file from data", DecodeFileTime(ReadBytes(8), true))
