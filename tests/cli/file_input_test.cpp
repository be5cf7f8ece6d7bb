// The file as the command reads it: files that change under the template,
// files that are not regular files, and files too big for the module.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "guarded_command.h"

namespace {

// The sanitizers reserve far more address space than the limits below.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool Sanitized = true;
#else
const bool Sanitized = false;
#endif
#else
const bool Sanitized = false;
#endif

// The text output's lines without their address bar.
std::string WithoutAddresses(const std::string& out) {
    std::string texts;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        texts += out.substr(start + 10 < end ? start + 10 : end, end - (start + 10 < end ? start + 10 : end)) + "\n";
        start = end + 1;
    }
    return texts;
}

class FileInput : public ::testing::Test {
protected:
    void SetUp() override { templates = folder.Path() + "/templates"; }
    std::vector<std::string> Arguments(const std::string& name, const std::string& source, const std::string& file) {
        folder.Write("templates/" + name + ".lua", source);
        return {"--templates", templates, "-t", name, "--format", "text", file};
    }
    TempFolder folder;
    std::string templates;
};

// The template empties its own file, then reads past the block read so far:
// the read comes back short and the template ends with the module's error.
TEST_F(FileInput, FileThatShrinksGivesTheShortReadError) {
    std::string file = folder.Write("data.bin", std::string(1 << 20, 'A'));
    std::string source = "print(ToUI8(ReadBytes(1)))\n"
                         "io.open('" + file + "', 'w'):close()\n"
                         "Seek(600000)\n"
                         "print(ToUI8(ReadBytes(4)))\n";
    CommandResult r = RunGuarded(Arguments("shrink", source, file));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("00000000  65\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HiewRead(): read 0 byte(s) instead of 4"), std::string::npos) << r.out;
}

// Reads that straddle a block boundary, reads larger than a block, and reads
// within a block give the file's bytes.
TEST_F(FileInput, ReadsAcrossBlocksGiveTheFilesBytes) {
    std::string bytes;
    for (int i = 0; i < 300000; i++) bytes += (char)(i * 7 + i / 256);
    std::string file = folder.Write("data.bin", bytes);
    struct Read {
        size_t at, count;
    } reads[] = {{0, 1}, {65535, 2}, {65530, 200000}, {1, 99999}, {131071, 3}, {299990, 10}};
    std::string source = "local function sum(d) local s = 0 for i = 1, #d do s = (s * 31 + d:byte(i)) % 1000003 end return s end\n";
    std::string expected;
    for (const Read& r : reads) {
        source += "Seek(" + std::to_string(r.at) + ") print(sum(ReadBytes(" + std::to_string(r.count) + ").Data))\n";
        long long sum = 0;
        for (size_t i = 0; i < r.count; i++) sum = (sum * 31 + (unsigned char)bytes[r.at + i]) % 1000003;
        expected += std::to_string(sum) + "\n";
    }
    CommandResult r = RunGuarded(Arguments("blocks", source, file));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WithoutAddresses(r.out), expected + "\n");
}

TEST_F(FileInput, FifosAndDevicesAreRefusedAtOnce) {
    std::string fifo = folder.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Guard guard;
    guard.seconds = 10;
    for (const std::string& file : {fifo, std::string("/dev/zero")}) {
        CommandResult r = RunGuarded(Arguments("any", "print(1)", file), guard);
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_EQ(r.err, "fieldscope: " + file + ": not a regular file\n");
        EXPECT_EQ(r.out, "");
    }
}

// A sparse file of 4 GiB is refused by the module itself, and one a byte
// shorter is read, both without mapping the file under an address-space
// limit far below its size.
TEST_F(FileInput, FourGigabyteFilesReachTheModule) {
    if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    Guard guard;
    guard.addressSpace = 1ull << 30;
    struct Case {
        uint64_t size;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {0x100000000ull, 2, "", "Fieldscope Error: Sorry, files bigger than 4G are not supported\n"},
        {0xFFFFFFFFull, 0, "1\t0\n\n", ""},
    };
    for (const Case& c : cases) {
        std::string file = folder.Path() + "/big.bin";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, (off_t)c.size), 0);
        close(fd);
        CommandResult r = RunGuarded(
            Arguments("big", "Seek(-2) print(BytesTillEOF(), ToUI8(ReadBytes(1)))", file), guard);
        EXPECT_EQ(r.status, c.status) << c.size << r.err;
        EXPECT_EQ(WithoutAddresses(r.out), c.out) << c.size;
        EXPECT_EQ(r.err, c.err) << c.size;
    }
}

}  // namespace
