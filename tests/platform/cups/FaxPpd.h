/*
 * Writes a hand-made PPD for a queue that should count as a fax, replacing any file already at the
 * path. The path can then be given to ScratchPrinter as its ppd argument.
 */
#pragma once

#include <QFile>
#include <QString>

namespace vc::test {

// The smallest driver file the scheduler takes for a fax queue.
inline bool writeFaxPpd(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The cupsFax line is what marks the queue as a fax. A4 is the one page size, 595 by 842
    // points, and the defaults, the imageable area and the paper dimension must all name that same
    // size.
    file.write("*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
               "*LanguageEncoding: ISOLatin1\n*PCFileName: \"VCFAX.PPD\"\n*Manufacturer: \"Test\"\n"
               "*Product: \"(Fax)\"\n*ModelName: \"Test Fax\"\n*ShortNickName: \"Test Fax\"\n*NickName: \"Test Fax\"\n"
               "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
               "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
               "*cupsFax: True\n*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n"
               "*PageSize A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
               "*DefaultImageableArea: A4\n*ImageableArea A4: \"0 0 595 842\"\n*DefaultPaperDimension: A4\n"
               "*PaperDimension A4: \"595 842\"\n");
    return file.error() == QFile::NoError;
}

} // namespace vc::test
