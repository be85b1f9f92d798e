// Files, paths and temporary folders.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "base/sys.h"

namespace kf {
namespace {

// The six bytes include a zero, a carriage return with a line feed, and 0xFF, so text translation
// or stopping at a zero would show. They replace 18 older bytes, of which nothing may remain
// behind the new end.
TEST(Files, WriteReadReplaceAndAtomicWrite) {
    auto dir = makeTempDir("kf-files-*");
    ASSERT_TRUE(dir);
    const std::string p = joinPath(*dir, "data.bin");
    const std::string bytes("a\0b\r\n\xff", 6);
    ASSERT_TRUE(writeFile(p, "longer old content"));
    ASSERT_TRUE(writeFile(p, bytes));
    EXPECT_EQ(readFile(p).value(), bytes);
    ASSERT_TRUE(writeFileAtomic(p, "new"));
    EXPECT_EQ(readFile(p).value(), "new");
    // nothing but the file itself is left behind
    size_t count = 0;
    for (auto& e : std::filesystem::directory_iterator(u8path(*dir))) count += e.is_regular_file();
    EXPECT_EQ(count, 1u);
    removeAll(*dir);
    EXPECT_FALSE(std::filesystem::exists(u8path(*dir)));
}

TEST(Files, PendingFileAppearsOnlyWhenCommitted) {
    const std::string dir = makeTempDir("kf-files-*").value();
    // Folder listings come in no fixed order, so the names are sorted before they are compared.
    const auto entries = [&dir] {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(u8path(dir)))
            names.push_back(pathText(e.path().filename()));
        std::ranges::sort(names);
        return names;
    };
    const std::string target = joinPath(dir, "out.sh");
    {
        // The steps must come in this order: write as often as needed, close, then commit, which
        // gives the file its final name. The block ends the object's life before the result is
        // checked.
        PendingFile f(target);
        ASSERT_TRUE(f.write("abc"));
        ASSERT_TRUE(f.write(std::string("\0def", 4)));
        // Stops the test unless there is one entry, because the next line reads the first.
        ASSERT_EQ(entries().size(), 1u);
        EXPECT_NE(entries()[0], "out.sh");  // not under its name before commit
        ASSERT_TRUE(f.close());
        ASSERT_TRUE(f.commit(target));
    }
    // Seven bytes with the zero kept, which shows that the two writes were joined without loss.
    EXPECT_EQ(readFile(target).value(), std::string("abc\0def", 7));
    EXPECT_EQ(entries(), std::vector<std::string>{"out.sh"});
    {
        // Dropped unfinished, it leaves nothing and the old file stays.
        PendingFile f(target);
        // Neither close nor commit follows, so it is the destructor at the end of the block that
        // has to remove the partial file.
        ASSERT_TRUE(f.write("half"));
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"out.sh"});
    EXPECT_EQ(readFile(target).value(), std::string("abc\0def", 7));
    {
        // The constructor has no way to return an error, so a folder that does not exist shows up
        // at the first write.
        PendingFile f(joinPath(dir, "no/such/folder/x"));
        EXPECT_FALSE(f.write("x"));
    }
    removeAll(dir);
}

// The message is compared whole: the operation, the path as given, and the reason in lower case.
TEST(Files, ReadErrorsNameTheFile) {
    auto r = readFile("/no/such/dir/file.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "open /no/such/dir/file.txt: no such file or directory");
}

// Both the folder and the file have UTF-8 names, so each step from creating to removing has to
// convert them properly for the platform.
TEST(Files, NonAsciiNames) {
    auto dir = makeTempDir("kf-\xc3\xa9t\xc3\xa9-*");
    ASSERT_TRUE(dir);
    const std::string p = joinPath(*dir, "\xe4\xb8\xad\xe6\x96\x87.txt");
    ASSERT_TRUE(writeFile(p, "x"));
    EXPECT_EQ(readFile(p).value(), "x");
    EXPECT_EQ(baseName(p), "\xe4\xb8\xad\xe6\x96\x87.txt");
    removeAll(*dir);
}

// A trailing slash does not count, so "dir/sub/" gives "sub", and an empty path gives ".". On
// Windows a drive prefix is cut off even with no backslash after it.
TEST(Files, BaseNameAndAbsolutePath) {
    EXPECT_EQ(baseName("dir/report.pdf"), "report.pdf");
    EXPECT_EQ(baseName("report.pdf"), "report.pdf");
    EXPECT_EQ(baseName("dir/sub/"), "sub");
    EXPECT_EQ(baseName(""), ".");
    if (onWindows()) {
        EXPECT_EQ(baseName("C:\\data\\report.pdf"), "report.pdf");
        EXPECT_EQ(baseName("C:report.pdf"), "report.pdf");
    } else {
        EXPECT_EQ(baseName("/"), "/");
        // Worked through by text: ".." takes "b" away with it, "." vanishes and the last slash is
        // dropped.
        EXPECT_EQ(absolutePath("/a/b/../c/./d/"), "/a/c/d");
    }
    // The full result depends on the folder the test runs in, so only its end and its being
    // absolute are checked.
    const std::string abs = absolutePath("x.txt");
    EXPECT_TRUE(abs.ends_with("x.txt"));
    EXPECT_TRUE(u8path(abs).is_absolute());
}

// The random part takes the place of the star, and the text on both sides stays. The file already
// exists on return, so the caller has to remove it.
TEST(Files, TempFileHonoursPattern) {
    auto f = makeTempFile("keyferry-*.sftp");
    ASSERT_TRUE(f);
    EXPECT_TRUE(baseName(*f).starts_with("keyferry-"));
    EXPECT_TRUE(f->ends_with(".sftp"));
    EXPECT_TRUE(std::filesystem::exists(u8path(*f)));
    std::filesystem::remove(u8path(*f));
}

}  // namespace
}  // namespace kf
