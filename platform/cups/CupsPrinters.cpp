/*
 * Talks to the CUPS scheduler through libcups: one function reads the local queues and the default
 * printer into a Catalog, the other sends a PDF to a queue as a job. Both block, and both take
 * their error text from libcups's last-error state, which the next request overwrites, so it is
 * read before any cleanup request. fetchCatalog() walks a flat list of IPP attributes and
 * assembles one record per printer group. submitPdfJob() must create the job, start the document,
 * write the data and finish it in that order, and cancels the job when a step after creation
 * fails.
 */
#include "platform/cups/CupsPrinters.h"

#include <cups/cups.h>

#include <cstring>

namespace vc::cups {

// fetchCatalog() stores the state number as received and stopped() compares it with the header's
// constant, so the two sets must stay equal.
static_assert(kPrinterStateIdle == IPP_PSTATE_IDLE && kPrinterStateProcessing == IPP_PSTATE_PROCESSING
              && kPrinterStateStopped == IPP_PSTATE_STOPPED);

namespace {

QString lastError() { return QString::fromUtf8(cupsLastErrorString()); }

struct Response {
    // ippDelete accepts null, so a request that got no answer needs no special case.
    ipp_t* ipp = nullptr;
    ~Response() { ippDelete(ipp); }
};

// One printer of a CUPS-Get-Printers answer, collected between two group separators.
struct PendingPrinter {
    PrinterRecord record;
    // Stays false for a group without a usable name, such as the operation attributes that open
    // the answer; flush then adds nothing.
    bool hasName = false;
    bool temporary = false;
};

} // namespace

// The match is exact, including case. The pointer leads into printers and holds only while that
// list is neither changed nor destroyed.
const PrinterRecord* Catalog::find(const QString& queueName) const
{
    for (const auto& printer : printers)
        if (printer.name == queueName)
            return &printer;
    return nullptr;
}

bool PrinterRecord::isPrintTarget() const
{
    // For "VellumCast:/x" the colon is at 10 and the ten characters before it match. A missing
    // colon gives -1 and a leading one 0, and both mean no.
    const qsizetype colon = deviceUri.indexOf(QLatin1Char(':'));
    // URI schemes compare without regard to case (RFC 3986 3.1).
    return colon > 0 && QStringView(deviceUri).left(colon).compare(QLatin1String(kPrintTargetScheme), Qt::CaseInsensitive) == 0;
}

std::optional<Catalog> fetchCatalog(QString* error)
{
    static const char* const wanted[] = {"printer-name", "printer-info", "printer-state",
                                         "printer-type", "printer-is-temporary", "device-uri"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    // cupsDoRequest frees the request itself, whether or not it succeeds; only the answer is ours
    // to delete.
    Response response{cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/")};
    Catalog catalog;
    if (!response.ipp) {
        if (error)
            *error = lastError();
        return std::nullopt;
    }
    // A scheduler without any queue answers not-found: that is an empty list, not a failure.
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        if (error)
            *error = lastError();
        return std::nullopt;
    }

    PendingPrinter pending;
    // Name and temporary flag are judged only once the group is complete, because the attributes
    // may come in any order. Resetting pending keeps one printer's values out of the next.
    const auto flush = [&] {
        if (pending.hasName && !pending.temporary)
            catalog.printers.append(pending.record);
        pending = {};
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.ipp);; attribute = ippNextAttribute(response.ipp)) {
        // A nameless attribute separates two groups, and null ends the list. Both flush, since no
        // separator follows the last printer.
        if (!attribute || !ippGetName(attribute)) {
            flush();
            if (!attribute)
                break;
            continue;
        }
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER)
            continue;
        const char* name = ippGetName(attribute);
        if (!std::strcmp(name, "printer-name")) {
            pending.record.name = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
            pending.hasName = !pending.record.name.isEmpty();
        } else if (!std::strcmp(name, "printer-info")) {
            pending.record.info = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (!std::strcmp(name, "printer-state")) {
            pending.record.state = ippGetInteger(attribute, 0);
        } else if (!std::strcmp(name, "printer-type")) {
            pending.record.fax = (ippGetInteger(attribute, 0) & CUPS_PRINTER_FAX) != 0;
        } else if (!std::strcmp(name, "device-uri")) {
            pending.record.deviceUri = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (!std::strcmp(name, "printer-is-temporary")) {
            pending.temporary = ippGetBoolean(attribute, 0);
        }
    }

    // The user's own default (lpoptions, LPDEST, PRINTER) comes before the scheduler's.
    if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr)) {
        // Not checked against the list, so find() may return null for it. Without a default the
        // name stays empty and the catalog is still returned.
        catalog.defaultPrinter = QString::fromUtf8(dest->name);
        cupsFreeDests(1, dest);
    }
    return catalog;
}

JobResult submitPdfJob(const QString& queueName, const QString& jobName, const QByteArray& pdf)
{
    const QByteArray queue = queueName.toUtf8();
    const QByteArray title = jobName.toUtf8();
    cups_option_t* options = nullptr;
    int count = 0;
    // cupsAddOption may move the array and returns the new count, so both must be carried from
    // call to call.
    count = cupsAddOption("print-scaling", "fit", count, &options);
    count = cupsAddOption("fit-to-page", "true", count, &options);
    for (const char* margin : {"page-left", "page-right", "page-top", "page-bottom"})
        count = cupsAddOption(margin, "0", count, &options);

    JobResult result;
    const int jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.constData(), title.constData(), count, options);
    cupsFreeOptions(count, options);
    if (jobId <= 0) {
        result.error = lastError();
        return result;
    }
    // The final 1 marks this as the job's last document.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.constData(), jobId, title.constData(), CUPS_FORMAT_PDF, 1)
        != HTTP_STATUS_CONTINUE) {
        result.error = lastError();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), jobId, 0);
        return result;
    }
    constexpr qsizetype chunk = 65536;
    // 150000 bytes go out as 65536, 65536 and 18928.
    for (qsizetype offset = 0; offset < pdf.size(); offset += chunk) {
        const qsizetype length = std::min(chunk, pdf.size() - offset);
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData() + offset, size_t(length)) != HTTP_STATUS_CONTINUE) {
            result.error = lastError();
            // The open document request has to be ended before the cancel request can use the same
            // connection.
            cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData());
            cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), jobId, 0);
            return result;
        }
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData()) != IPP_STATUS_OK) {
        result.error = lastError();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), jobId, 0);
        return result;
    }
    // Set only after the scheduler has accepted the whole document, so ok() is false on every
    // earlier return.
    result.jobId = jobId;
    return result;
}

} // namespace vc::cups
