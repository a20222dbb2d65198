/*
 * Checks that a PDF is recognised by the five bytes "%PDF-" lying wholly within the first 1,024
 * bytes, in memory through hasSignature() and on disk through isPdfFile(). Both tests walk a table
 * whose last column explains a failing row. The disk test first fills a temporary folder with one
 * entry of each kind, then judges them by path.
 */
#include "support/PdfSignature.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray withSignatureAt(qsizetype offset)
{
    return QByteArray(offset, 'x') + "%PDF-1.4\n";
}

bool write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A short write counts as a failure too, so no test goes on with half a file.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

TEST(PdfSignature, MustLieWithinTheFirstKilobyte)
{
    // From offset 1019 the signature fills bytes 1019 to 1023, counted from zero, and just fits;
    // from 1020 it would need byte 1024.
    const struct { QByteArray data; bool pdf; const char* why; } cases[] = {
        {withSignatureAt(0), true, "at the start"},
        {withSignatureAt(1019), true, "its last byte is the 1,024th"},
        {withSignatureAt(1020), false, "its last byte is the 1,025th"},
        {withSignatureAt(2000), false, "after 2,000 bytes of other data"},
        {QByteArray("%PDF"), false, "fewer than five bytes"},
        {QByteArray(), false, "empty"},
        {QByteArray("<html>%PDF</html>"), false, "no dash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::pdf::hasSignature(c.data), c.pdf) << c.why;
}

// The library's files pass the test the printouts pass: the content decides, not the name.
TEST(PdfSignature, FilesAreJudgedByTheirStart)
{
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    ASSERT_TRUE(write(path("Report.pdf"), withSignatureAt(0) + QByteArray(100000, 'y')));
    ASSERT_TRUE(write(path("scan"), withSignatureAt(12)));
    ASSERT_TRUE(write(path("notes.pdf"), "just text"));
    ASSERT_TRUE(write(path("late.pdf"), withSignatureAt(1020)));
    ASSERT_TRUE(write(path("empty.pdf"), QByteArray()));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pdf")));
    ASSERT_TRUE(QFile::link(path("Report.pdf"), path("link.pdf")));
    // Opening a FIFO for reading normally waits for a writer, and none comes here: a plain open
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.pdf")).constData(), 0600), 0);

    const struct { const char* name; bool pdf; const char* why; } cases[] = {
        {"Report.pdf", true, "a PDF"},
        {"scan", true, "a PDF without the extension"},
        {"notes.pdf", false, "text named like a PDF"},
        {"late.pdf", false, "the signature past the first 1,024 bytes"},
        {"empty.pdf", false, "nothing inside"},
        {"folder.pdf", false, "a folder"},
        {"link.pdf", true, "a link to a PDF"},
        {"pipe.pdf", false, "a FIFO, which must not block the caller"},
        {"missing.pdf", false, "nothing there"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::pdf::isPdfFile(path(c.name)), c.pdf) << c.why;
}
