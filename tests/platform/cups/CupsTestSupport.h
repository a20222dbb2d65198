/*
 * Creates throwaway print queues with the CUPS command line tools and reads their jobs back over
 * IPP. A ScratchPrinter adds its queue when constructed and removes it when destroyed, so a test
 * checks added() first, prints to name(), waits with waitForCompletedJobs() and then looks at
 * jobs(), the output file or the spooled document. Tool calls go through runCupsTool(), while job
 * data comes from the CUPS library in two steps, a list of ids and then one attribute request per
 * id. minimalPdf() stands apart and builds a document to print.
 */
#pragma once

// Queues of a test's own on the private scheduler the test command started, so that a test that
// stops, removes or prints on a printer never disturbs the tests running beside it.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include "tests/WaitUntil.h"

#include <cups/cups.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace vc::test {

// True means that the tool started, ended within 30 seconds and exited with code 0. The output is
// copied before the exit code is looked at, so a failed command still hands its error text to the
// caller. After a failed start or a timeout, output is left untouched.
inline bool runCupsTool(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return false;
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A scheduler's jobs and printer changes take their time on a loaded machine.
template<class Predicate>
bool waitForScheduler(Predicate condition)
{
    return waitUntil(condition, 15000);
}

// Fields keep these defaults when the scheduler gives no answer or leaves an attribute out. State
// 0 is below every real job state, so an unanswered job counts as unfinished.
struct JobInfo {
    int id = 0;
    int state = 0;
    QString name;
    QString printScaling;
    QString message; // what the backend last said about the job ("job-printer-state-message")
};

// The process id and eight random hex digits keep queue names apart between parallel programs and
// within one: process 4711 drawing 0x1a2b gets vc_scratch_4711_00001a2b.
class ScratchPrinter {
public:
    // ppd: a driver file of the test's own (for instance a fax queue); the generic PostScript
    // driver otherwise, which really writes its output to the file device. device: a device URI
    // of another backend than the file device.
    explicit ScratchPrinter(const QString& info = {}, const QString& ppd = {}, const QString& device = {})
        : m_name(QStringLiteral("vc_scratch_%1_%2").arg(QCoreApplication::applicationPid())
                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))
    {
        QStringList arguments{QStringLiteral("-p"), m_name, QStringLiteral("-E"), QStringLiteral("-v"),
                              device.isEmpty() ? QStringLiteral("file://") + outputPath() : device};
        if (ppd.isEmpty())
            arguments << QStringLiteral("-m") << QStringLiteral("drv:///sample.drv/generic.ppd");
        else
            arguments << QStringLiteral("-P") << ppd;
        if (!info.isEmpty())
            arguments << QStringLiteral("-D") << info;
        m_added = runCupsTool(QStringLiteral("lpadmin"), arguments, &m_error);
    }
    ~ScratchPrinter()
    {
        // This runs before m_dir is destroyed, so the queue is gone before the directory its file
        // device writes to.
        if (m_added)
            runCupsTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), m_name});
    }
    // A copy would remove the same queue a second time.
    ScratchPrinter(const ScratchPrinter&) = delete;
    ScratchPrinter& operator=(const ScratchPrinter&) = delete;

    bool added() const { return m_added; }
    QString error() const { return m_error; }
    QString name() const { return m_name; }
    QString outputPath() const { return m_dir.filePath(QStringLiteral("output.prn")); }

    bool disable() { return runCupsTool(QStringLiteral("cupsdisable"), {m_name}); }
    bool enable() { return runCupsTool(QStringLiteral("cupsenable"), {m_name}); }
    bool remove()
    {
        // A successful removal clears m_added, which keeps the destructor from removing the queue
        // again; after a failed one the destructor makes another attempt.
        m_added = !runCupsTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), m_name});
        return !m_added;
    }

    // Every job the queue has had, oldest first.
    QList<JobInfo> jobs() const { return jobsOn(m_name); }

    static QList<JobInfo> jobsOn(const QString& queue)
    {
        QList<JobInfo> result;
        cups_job_t* jobs = nullptr;
        // The 0 asks for the jobs of all users, not just the caller's. On an error the count is
        // negative, the loop does not run and the result is empty.
        const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
        // cups_job_t has no print-scaling or state message, so each job is asked for again by its
        // id.
        for (int i = 0; i < count; ++i)
            result.append(attributes(jobs[i].id));
        cupsFreeJobs(count, jobs);
        std::sort(result.begin(), result.end(), [](const JobInfo& a, const JobInfo& b) { return a.id < b.id; });
        return result;
    }

    static JobInfo attributes(int jobId)
    {
        JobInfo info;
        info.id = jobId;
        // cupsDoRequest() frees the request whether or not it succeeds, so only the response has
        // to be deleted here.
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        const QByteArray uri = QByteArrayLiteral("ipp://localhost/jobs/") + QByteArray::number(jobId);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
        // Without a user the scheduler hides the job's name as private.
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
        ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        if (!response)
            return info;
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
            info.state = ippGetInteger(a, 0);
        // IPP_TAG_ZERO accepts any value type, because a job name may come with or without a
        // language tag.
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-name", IPP_TAG_ZERO))
            info.name = QString::fromUtf8(ippGetString(a, 0, nullptr));
        if (ipp_attribute_t* a = ippFindAttribute(response, "print-scaling", IPP_TAG_ZERO))
            info.printScaling = QString::fromUtf8(ippGetString(a, 0, nullptr));
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-printer-state-message", IPP_TAG_ZERO))
            info.message = QString::fromUtf8(ippGetString(a, 0, nullptr));
        ippDelete(response);
        return info;
    }

    // The document as the scheduler received it (the test scheduler keeps job files).
    static std::optional<QByteArray> spooledDocument(int jobId)
    {
        // The id is padded to five digits and 001 picks the job's first document: job 42 is read
        // from d00042-001.
        QFile file(qEnvironmentVariable("VC_TEST_CUPS_SPOOL") + QStringLiteral("/d%1-001").arg(jobId, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    // Waits until the queue has at least count jobs and all of them have ended. Cancelled and
    // aborted jobs count as ended too, so a test that needs a successful print must still check
    // the state.
    bool waitForCompletedJobs(int count, int timeoutMs = 60000) const
    {
        return waitUntil([&] {
            const QList<JobInfo> all = jobs();
            if (all.size() < count)
                return false;
            for (const JobInfo& job : all)
                if (job.state < IPP_JSTATE_CANCELED)
                    return false;
            return true;
        }, timeoutMs);
    }

private:
    QTemporaryDir m_dir;
    QString m_name;
    QString m_error;
    bool m_added = false;
};

// A one-page PDF small enough to read in a test.
inline QByteArray minimalPdf(int pages = 1)
{
    // Objects must be added in number order, since their numbers come from how many there are
    // already: 1 catalog, 2 page tree, 3 font, then a page and its content in turn. Two pages give
    // pages 4 and 6 with contents 5 and 7, which is what the formulas 4 + i * 2 and 5 + i * 2
    // refer to.
    QByteArray body = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    const auto object = [&](const QByteArray& text) {
        // The offset is taken before the object is written, because the xref table must point at
        // its first byte.
        offsets.append(body.size());
        body += QByteArray::number(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + i * 2) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        const QByteArray stream = "BT /F1 24 Tf 72 720 Td (Page " + QByteArray::number(i + 1) + ") Tj ET";
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents "
               + QByteArray::number(5 + i * 2) + " 0 R >>");
        object("<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    }
    const qsizetype xref = body.size();
    // The table has one entry more than there are objects, for the free entry 0: one page makes
    // five objects and "0 6". Every entry must be exactly 20 bytes, hence the space before each
    // newline.
    body += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        body += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    body += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n%%EOF\n";
    return body;
}

} // namespace vc::test
