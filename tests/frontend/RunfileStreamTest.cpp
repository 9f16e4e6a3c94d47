// The streamed file input of run files: finding the file, the window over a
// file larger than it, positions, byte values and its errors.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "base/ExceptionKesto.h"
#include "frontend/IncludeSearchPaths.h"
#include "frontend/ScannerInputFileStream.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using KwKestoTest::fileWrite;

namespace {

class RunfileStream : public ::testing::Test {
protected:
    void SetUp() override { saved_ = includeSearchPaths; }
    void TearDown() override { includeSearchPaths = saved_; }

    // The message of the error that opening raises; it carries no location.
    static std::string openError(const std::string& path) {
        ScannerInputFileStream in;
        try {
            in.open(path);
        } catch (const ExceptionSyntax& e) {
            EXPECT_FALSE(e.location().valid);
            return e.message();
        }
        return "no error";
    }

    static std::string where(const SourcePosition& p) {
        return p.file.str() + " " + std::to_string(p.line) + "." + std::to_string(p.column) + " " +
               std::to_string(p.fileOffset) + " " + std::to_string(p.inputOffset);
    }

    KwKestoTest::TempDir dir;

private:
    std::vector<std::string> saved_;
};

TEST_F(RunfileStream, OpensAbsoluteOrBehindASearchPath) {
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    fileWrite(dir.file("b/part.nc"), "X1");
    includeSearchPaths = {dir.path() + "/a/", dir.path() + "/b/"};
    ScannerInputFileStream in;
    in.open("part.nc");
    EXPECT_EQ(in.text(10), "X1");
    EXPECT_EQ(where(in.positionAt(0)), "part.nc 1.1 0 0");

    ScannerInputFileStream absolute;
    absolute.open(dir.file("b/part.nc"));
    EXPECT_EQ(absolute.charAt(1), '1');
    EXPECT_EQ(absolute.charAt(2), ScannerInput::endOfInput);

    // Never relative to the working directory; a NUL would open another name.
    includeSearchPaths.clear();
    EXPECT_EQ(openError("part.nc"), "Can not open file 'part.nc'");
    EXPECT_EQ(openError(dir.file("b/missing.nc")), "Can not open file '" + dir.file("b/missing.nc") + "'");
    EXPECT_EQ(openError(dir.file("b/part.nc") + std::string(1, '\0') + "x"),
              "Can not open file '" + dir.file("b/part.nc") + "'");
}

TEST_F(RunfileStream, WindowOverALargeFile) {
    // Three windows' worth of lines "0123456789\n"; read in steps that make
    // the window move its rest to the front and refill.
    std::string line = "0123456789\n";
    std::string content;
    while (content.size() < 3 * ScannerInputFileStream::windowCapacity)
        content += line;
    content += "end";
    fileWrite(dir.file("big.nc"), content);
    ScannerInputFileStream in;
    in.open(dir.file("big.nc"));
    std::string seen;
    while (in.charAt(0) != ScannerInput::endOfInput) {
        std::string chunk = in.text(7);
        seen += chunk;
        in.consume(static_cast<uint32_t>(chunk.size()));
    }
    EXPECT_TRUE(seen == content);
    const uint32_t lines = static_cast<uint32_t>(content.size() / line.size());
    const std::string offset = std::to_string(content.size());
    EXPECT_EQ(where(in.positionAt(0)), dir.file("big.nc") + " " + std::to_string(lines + 1) + ".4 " + offset +
                                           " " + offset);
}

TEST_F(RunfileStream, LookAheadPastTheWindowIsRefused) {
    fileWrite(dir.file("long.nc"), std::string(ScannerInputFileStream::windowCapacity + 10, 'x'));
    ScannerInputFileStream in;
    in.open(dir.file("long.nc"));
    in.consume(static_cast<uint32_t>(in.text(5).size()));
    EXPECT_EQ(in.charAt(ScannerInputFileStream::windowCapacity - 1), 'x');
    try {
        in.charAt(ScannerInputFileStream::windowCapacity);
        FAIL() << "no error";
    } catch (const ExceptionSyntax& e) {
        EXPECT_EQ(e.message(), "Local access on file '" + dir.file("long.nc") +
                                   "' of size 1048577 exceeds limit of 1048576 bytes at offset 5");
    }
}

TEST_F(RunfileStream, BytesAndPositions) {
    fileWrite(dir.file("bytes.nc"), std::string("A\xff\x80\nB\rC\x00", 8));
    ScannerInputFileStream in;
    in.open(dir.file("bytes.nc"));
    std::vector<uint16_t> codes;
    for (uint32_t i = 0; i < 9; ++i)
        codes.push_back(in.charAt(i));
    EXPECT_EQ(codes, (std::vector<uint16_t>{'A', 255, 128, '\n', 'B', '\r', 'C', 0, 65535}));
    // Only a line feed starts a new line; positions stop at the end.
    EXPECT_EQ(where(in.positionAt(5)), dir.file("bytes.nc") + " 2.2 5 5");
    EXPECT_EQ(where(in.positionAt(20)), dir.file("bytes.nc") + " 2.5 8 8");
    in.consume(6);
    EXPECT_EQ(where(in.positionAt(0)), dir.file("bytes.nc") + " 2.3 6 6");
}

TEST_F(RunfileStream, OnlyRegularFilesAndFoldersOpen) {
    // A pipe nobody writes would block the open; a device never ends.
    const std::string fifo = dir.file("pipe.nc");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(openError(fifo), "Can not open file '" + fifo + "'");
    EXPECT_EQ(openError("/dev/zero"), "Can not open file '/dev/zero'");
    // Behind the search paths a pipe is passed over like a missing file.
    std::filesystem::create_directories(dir.file("b"));
    fileWrite(dir.file("b/pipe.nc"), "X1");
    includeSearchPaths = {dir.path() + "/", dir.path() + "/b/"};
    ScannerInputFileStream in;
    in.open("pipe.nc");
    EXPECT_EQ(in.text(10), "X1");
}

TEST_F(RunfileStream, ReadErrors) {
    // A directory opens, but reading it fails.
    ScannerInputFileStream in;
    in.open(dir.path());
    try {
        in.charAt(0);
        FAIL() << "no error";
    } catch (const ExceptionSyntax& e) {
        EXPECT_EQ(e.message(), "Error reading from file '" + dir.path() + "'");
    }
}

} // namespace
