/*
 * Asks the scheduler over IPP for one attribute of one queue and answers either its value or a
 * text saying why it is not known, so a caller must not take a text for "not shared".
 */
#include "printtarget/backend/Scheduler.h"

#include <cups/cups.h>

namespace vc::printtarget {

std::variant<bool, std::string> queueIsShared(const std::string& printer)
{
    if (printer.empty())
        return std::string("the scheduler did not name the printer");
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     printer.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-is-shared");
    // CUPS_SERVER, set by cupsd for its backends, names the scheduler that runs this job.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::variant<bool, std::string> answer = std::string(cupsLastErrorString());
    // The compared status is the highest of IPP's successful ones, so an answer with a warning
    // still counts.
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
        if (ipp_attribute_t* shared = ippFindAttribute(response, "printer-is-shared", IPP_TAG_BOOLEAN))
            answer = bool(ippGetBoolean(shared, 0));
        else
            answer = std::string("the scheduler did not say");
    }
    // ippDelete accepts a null response; the request was already freed by cupsDoRequest.
    ippDelete(response);
    return answer;
}

} // namespace vc::printtarget
