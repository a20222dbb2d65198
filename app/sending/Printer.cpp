#include "app/sending/Printer.h"

#include "app/sending/SecureSender.h"
#include "app/sending/SecureSenderContext.h"
#include "platform/net/TcpConnector.h"
#include "printout/Printout.h"
#include "security/transfer/Bytes.h"
#include "support/text/ForeignText.h"
#include "support/Identifiers.h"
#include "support/UserDefaults.h"
#include "support/Log.h"
#include "support/SplitWork.h"
#include "support/Plist.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QSocketNotifier>
#include <QUuid>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vc::sending {

namespace {

constexpr int kPreviewSide = 90;

AppError printerError(Printer::ErrorCode code, const QString& description, const QString& failureReason = {},
                      std::shared_ptr<const AppError> underlying = {})
{
    AppError error;
    error.domain = QString::fromLatin1(Printer::kErrorDomain);
    error.code = code;
    error.description = description;
    error.failureReason = failureReason;
    error.underlying = std::move(underlying);
    return error;
}

AppError loadError()
{
    return printerError(Printer::loadFailed, QStringLiteral("Failed to load file to print"));
}

int pageCount(const QString& filePath, std::optional<QByteArray>* preview)
{
    QPdfDocument document;
    if (document.load(filePath) != QPdfDocument::Error::None || document.status() != QPdfDocument::Status::Ready)
        return 0;
    if (document.pageCount() > 0) {
        // The first page fitted into the icon square, centred on a transparent ground.
        const QSizeF page = document.pagePointSize(0);
        if (page.width() > 0 && page.height() > 0) {
            const QSize fitted = page.scaled(QSizeF(kPreviewSide - 2, kPreviewSide - 2), Qt::KeepAspectRatio)
                                     .toSize()
                                     .expandedTo(QSize(1, 1));
            const QImage rendered = document.render(0, fitted);
            if (!rendered.isNull()) {
                QImage icon(kPreviewSide, kPreviewSide, QImage::Format_ARGB32_Premultiplied);
                icon.fill(Qt::transparent);
                QPainter painter(&icon);
                const QPoint origin((kPreviewSide - fitted.width()) / 2, (kPreviewSide - fitted.height()) / 2);
                painter.fillRect(QRect(origin, fitted), Qt::white);
                painter.drawImage(origin, rendered);
                painter.setPen(QColor(0, 0, 0, 64));
                painter.drawRect(QRect(origin - QPoint(1, 1), fitted + QSize(1, 1)));
                painter.end();
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                if (QImageWriter(&buffer, "PNG").write(icon))
                    *preview = png;
            }
        }
    }
    return document.pageCount();
}

// Standard base64 with padding, written straight into place. Twelve bits at a time through a
// table of letter pairs: the printout's bytes are its whole weight, and QByteArray::toBase64
// would need a temporary copy per chunk besides being several times slower.
char* encodeBase64(const QByteArray& bytes, char* out)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const auto pairs = [] {
        std::array<std::array<char, 2>, 4096> table{};
        for (int i = 0; i < 4096; ++i)
            table[size_t(i)] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
        return table;
    }();
    const auto* in = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype whole = bytes.size() / 3 * 3;
    for (qsizetype i = 0; i < whole; i += 3, out += 4) {
        const uint group = uint(in[i]) << 16 | uint(in[i + 1]) << 8 | uint(in[i + 2]);
        std::memcpy(out, pairs[group >> 12].data(), 2);
        std::memcpy(out + 2, pairs[group & 0xfff].data(), 2);
    }
    if (const qsizetype rest = bytes.size() - whole) {
        const uint group = uint(in[whole]) << 16 | (rest == 2 ? uint(in[whole + 1]) << 8 : 0u);
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

} // namespace

PrinterDelegate::~PrinterDelegate() = default;

class Printer::Contents {
public:
    explicit Contents(const QString& path) : file(path) {}

    QByteArray bytes() const
    {
        return mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), mappedSize) : read;
    }

    QFile file;
    // Mapped rather than read: the bytes are only passed once, into the base64 text, and a copy
    // of a large scan would cost as much time as the encoding and a file's worth of memory.
    const uchar* mapped = nullptr;
    qint64 mappedSize = 0;
    QByteArray read;
};

std::shared_ptr<const Printer::Contents> Printer::load(const QString& filePath)
{
    auto contents = std::make_shared<Contents>(filePath);
    if (!contents->file.open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = contents->file.size();
    contents->mapped = size > 0 ? contents->file.map(0, size) : nullptr;
    if (contents->mapped) {
        contents->mappedSize = size;
        return contents;
    }
    contents->read = contents->file.readAll();
    if (contents->file.error() != QFileDevice::NoError)
        return nullptr;
    return contents;
}

Printer::Printer(QString filePath, PrintService service, bool moreToCome, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath)), m_service(std::move(service)), m_moreToCome(moreToCome)
{
    for (QTimer* timer : {&m_connectTimer, &m_stallTimer, &m_closeTimer})
        timer->setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("The device did not accept the connection in time."), posixError(ETIMEDOUT));
    });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] { fail(stoppedTakingDataReason(), posixError(ETIMEDOUT)); });
    connect(&m_closeTimer, &QTimer::timeout, this, [this] {
        // Everything was taken by the device's system; a receiver that never closes still has it.
        VC_LOG_WARNING(QStringLiteral("No close from %1 within %2 s after the last byte; counted as delivered")
                           .arg(m_service.displayName, QString::number(m_limits.closeWait.count() / 1000.0)));
        finish();
    });
}

Printer::~Printer()
{
    m_delegate = nullptr;
    closeSocket();
}

namespace {

// A buffer of size bytes to be written over, of either kind the senders hand on, in huge pages
// where the system has them: it is written once from end to end.
QByteArray makeBuffer(qsizetype size, QByteArray*)
{
    QByteArray buffer(size, Qt::Uninitialized);
    adviseHugePages(buffer.data(), size_t(size));
    return buffer;
}
Bytes makeBuffer(qsizetype size, Bytes*)
{
    // Advised before the vector fills it with zeros, which would otherwise fault in every
    // small page of it.
    Bytes buffer;
    buffer.reserve(size_t(size));
    adviseHugePages(buffer.data(), size_t(size));
    buffer.resize(size_t(size));
    return buffer;
}
char* bufferData(QByteArray& buffer) { return buffer.data(); }
char* bufferData(Bytes& buffer) { return reinterpret_cast<char*>(buffer.data()); }

template<class Buffer>
std::optional<Buffer> serialiseAs(const Printer::Contents& contents, const QString& fileName, const PrintService& service,
                                  bool moreToCome, const QVariantMap& extra)
{
    const QString filePath = contents.file.fileName();
    const bool mapped = contents.mapped != nullptr;
    const QByteArray fileData = contents.bytes();

    printout::OutgoingPrintout printout;
    printout.serviceIdentifier = service.identifier;
    printout.serviceName = service.name;
    printout.fileName = fileName;
    printout.fileSize = fileData.size();
    printout.numberOfPages = pageCount(filePath, &printout.previewData);
    printout.lastDocument = !moreToCome;
    const auto dictionary = [&] {
        QVariantMap built = printout::buildPrintout(printout);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            built.insert(it.key(), it.value());
        return built;
    };

    // The document's bytes are the whole weight of the printout. The dictionary is encoded with a
    // random stand-in for them, and their base64 goes in its place straight into the result, so
    // the sender holds the serialised form once, not the encoder's copies too.
    printout.fileData = QUuid::createUuid().toRfc4122();
    const QByteArray standIn = printout.fileData.toBase64();
    const auto frame = plist::encode(dictionary(), plist::Format::Xml);
    if (!frame)
        return std::nullopt;
    const qsizetype at = frame->indexOf(standIn);
    if (at < 0 || frame->indexOf(standIn, at + 1) >= 0) {
        printout.fileData = QByteArray(fileData.constData(), fileData.size());
        const auto whole = plist::encode(dictionary(), plist::Format::Xml);
        if (!whole)
            return std::nullopt;
        if constexpr (std::is_same_v<Buffer, QByteArray>)
            return *whole;
        else
            return Buffer(whole->cbegin(), whole->cend());
    }
    const qsizetype tail = frame->size() - at - standIn.size();
    Buffer xml = makeBuffer(at + (fileData.size() + 2) / 3 * 4 + tail, static_cast<Buffer*>(nullptr));
    char* const begin = bufferData(xml);
    std::memcpy(begin, frame->constData(), size_t(at));
    char* const text = begin + at;
    // In pieces at once, each of whole base64 groups and so with its own place in the text. A
    // mapped file goes in slices, each slice's pages of the mapping let go once encoded: the
    // file and its text are never both resident in full.
    constexpr qsizetype kSlice = 3 << 21;
    const quintptr pageSize = quintptr(::sysconf(_SC_PAGESIZE));
    inPieces(fileData.size(), kSlice, [&](qsizetype, qsizetype from, qsizetype to) {
        char* out = text + from / 3 * 4;
        quintptr released = (quintptr(fileData.constData() + from) + pageSize - 1) & ~(pageSize - 1);
        for (qsizetype offset = from; offset < to; offset += kSlice) {
            const qsizetype length = std::min(kSlice, to - offset);
            out = encodeBase64(QByteArray::fromRawData(fileData.constData() + offset, length), out);
            const quintptr upTo = quintptr(fileData.constData() + offset + length) & ~(pageSize - 1);
            if (mapped && upTo > released) {
                ::madvise(reinterpret_cast<void*>(released), upTo - released, MADV_DONTNEED);
                released = upTo;
            }
        }
    });
    char* const end = text + (fileData.size() + 2) / 3 * 4;
    std::memcpy(end, frame->constData() + at + standIn.size(), size_t(tail));
    return xml;
}

} // namespace

std::optional<QByteArray> Printer::serialise(const QString& filePath, const QString& fileName,
                                             const PrintService& service, bool moreToCome)
{
    const auto contents = load(filePath);
    if (!contents)
        return std::nullopt;
    return serialiseAs<QByteArray>(*contents, fileName, service, moreToCome, {});
}

std::optional<Bytes> Printer::serialiseBytes(const QString& filePath, const QString& fileName,
                                             const PrintService& service, bool moreToCome, const QVariantMap& extra)
{
    const auto contents = load(filePath);
    if (!contents)
        return std::nullopt;
    return serialiseAs<Bytes>(*contents, fileName, service, moreToCome, extra);
}

bool Printer::print(AppError* error)
{
    const auto refuse = [error](const AppError& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString fileName = m_sentFileName.isEmpty() ? QFileInfo(m_filePath).fileName() : m_sentFileName;
    if (m_phase != Phase::idle || !m_service.hasNetService() || fileName.isEmpty() || !QFileInfo(m_filePath).isFile())
        return refuse(loadError());
    // Read before any road starts: a file that cannot be read is told now, not as a connection
    // error once the device was found.
    std::shared_ptr<const Contents> contents = load(m_filePath);
    if (!contents)
        return refuse(loadError());

    SecureRoute route = SecureRoute::legacy;
    if (m_service.netServiceIdentifier) {
        if (!m_secureContext)
            m_secureContext = SecureSenderContext::shared();
        route = m_secureContext->route(m_service.netServiceIdentifier, m_service.secure);
    }
    // A device that used encryption before is never sent to in the clear: nothing is built and
    // nothing goes over the network.
    if (route == SecureRoute::refuseDowngrade)
        return refuse(SecureSender::downgradeError(m_service.netServiceName));
    if (route == SecureRoute::secure) {
        sendSecurely(fileName, std::move(contents));
        if (m_delegate)
            m_delegate->printerDidStart(*this);
        return true;
    }

    std::optional<QByteArray> output = serialiseAs<QByteArray>(*contents, fileName, m_service, m_moreToCome, {});
    contents.reset();
    if (!output)
        return refuse(loadError());
    // The receiver drops a larger printout without a word; say so before anything goes out.
    if (output->size() > m_limits.maximumPayload)
        return refuse(printerError(tooLarge, QStringLiteral("Failed to print to device"),
                                   QStringLiteral("The document is too large for “%1”.")
                                       .arg(text::isolated(m_service.netServiceName))));

    m_output = std::move(*output);
    m_outputIndex = 0;
    m_phase = Phase::connecting;
    m_connectTimer.start(m_limits.connect);
    if (!m_connector) {
        m_connector = new net::TcpConnector(this);
        m_connector->setConnectedHandler([this](int fd, const QHostAddress&) { connected(fd); });
        m_connector->setAttemptFailedHandler([this](const QHostAddress& address, int error) {
            VC_LOG_DEBUG(QStringLiteral("Cannot reach %1 port %2: %3")
                             .arg(address.toString(), QString::number(m_service.port), QString::fromLocal8Bit(std::strerror(error))));
        });
        m_connector->setFailedHandler([this](int error) {
            if (m_phase != Phase::connecting)
                return;
            const QString where = m_service.addresses.constFirst().toString();
            fail(QStringLiteral("Cannot reach %1 port %2.").arg(where, QString::number(m_service.port)), posixError(error));
        });
    }
    m_connector->start(m_service.addresses, m_service.port);
    if (m_delegate)
        m_delegate->printerDidStart(*this);
    return true;
}

void Printer::setSecureContext(std::shared_ptr<SecureSenderContext> context)
{
    m_secureContext = std::move(context);
}

std::optional<QString> Printer::ownServiceIdentifier()
{
    UserDefaults helper(QString::fromLatin1(kHelperIdentifier));
    // The helper writes it from its own process.
    helper.sync();
    const QVariant value = helper.value(QStringLiteral("serviceIdentifier"));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void Printer::sendSecurely(const QString& fileName, std::shared_ptr<const Contents> contents)
{
    m_phase = Phase::secure;
    // The printout is serialised from the bytes read now once the sender knows who it sends as,
    // and only when the device's secure service was found.
    SecureSender::BodyMaker body = [contents = std::move(contents), fileName, service = m_service, moreToCome = m_moreToCome](
                                       const std::optional<QString>& senderIdentifier, const QString& senderName,
                                       QString* error) -> std::optional<Bytes> {
        QVariantMap sender{{QString::fromLatin1(printout::kSenderName), senderName}};
        if (senderIdentifier)
            sender.insert(QString::fromLatin1(printout::kSenderIdentifier), *senderIdentifier);
        auto bytes = serialiseAs<Bytes>(*contents, fileName, service, moreToCome, sender);
        if (!bytes && error)
            *error = QStringLiteral("the printout cannot be written as a property list");
        return bytes;
    };
    m_secureSender = std::make_unique<SecureSender>(std::move(body), m_service.netServiceIdentifier.value_or(QString()),
                                                    m_service.netServiceName, ownServiceIdentifier(), m_secureContext);
    if (m_secureTiming)
        m_secureSender->setTiming(*m_secureTiming);
    m_secureSender->setProgressHandler([this](double fraction) {
        if (m_delegate)
            m_delegate->printerProgress(*this, float(fraction));
    });
    m_secureSender->setCompletionHandler([this](const std::optional<AppError>& failure) {
        // Not deleted inside its own callback.
        if (SecureSender* finished = m_secureSender.release())
            finished->deleteLater();
        m_phase = Phase::done;
        if (failure) {
            VC_LOG_ERROR(QStringLiteral("Secure transfer failed: %1").arg(describeErrorForLog(*failure)));
            if (m_delegate)
                m_delegate->printerError(*this, failure);
        } else if (m_delegate) {
            m_delegate->printerDidFinish(*this);
        }
    });
    m_secureSender->start();
}

void Printer::connected(int fd)
{
    if (m_phase != Phase::connecting) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_connectTimer.stop();
    m_phase = Phase::writing;
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Printer::sendQueuedOutput);
    // The receiver sends nothing; reading is how its close (or reset) is noticed.
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Printer::readable);
    m_stallTimer.start(m_limits.stall);
    sendQueuedOutput();
}

void Printer::sendQueuedOutput()
{
    if (m_phase != Phase::writing)
        return;
    if (m_outputIndex == m_output.size()) {
        // The end of the printout is the end of our stream; the receiver closes once it has
        // read it all, which is what tells us it arrived.
        m_phase = Phase::closing;
        m_output.clear();
        m_outputIndex = 0;
        m_stallTimer.stop();
        m_writeNotifier->setEnabled(false);
        ::shutdown(m_fd, SHUT_WR);
        m_closeTimer.start(m_limits.closeWait);
        return;
    }
    // As many pieces as the socket takes in this turn: one piece per writable event would leave
    // the connection idle between turns of the event loop.
    const qsizetype before = m_outputIndex;
    while (m_phase == Phase::writing && m_outputIndex < m_output.size()) {
        const qsizetype piece = std::min(kPieceSize, m_output.size() - m_outputIndex);
        const ssize_t written = ::send(m_fd, m_output.constData() + m_outputIndex, size_t(piece), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            VC_LOG_ERROR(QStringLiteral("Bytes written: -1. Stream error: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
            fail(QStringLiteral("Connection interrupted"), posixError(error));
            return;
        }
        if (written <= 0)
            break;
        m_outputIndex += written;
        if (m_delegate)
            m_delegate->printerProgress(*this, float(double(m_outputIndex) / double(m_output.size())));
        if (written < piece)
            break; // the socket is full; the next writable event goes on
    }
    // Once a turn, not once a piece: restarting a timer costs more than a piece does.
    if (m_phase == Phase::writing && m_outputIndex != before)
        m_stallTimer.start(m_limits.stall);
}

void Printer::readable()
{
    char discard[4096];
    const ssize_t got = ::recv(m_fd, discard, sizeof discard, 0);
    if (got > 0)
        return; // nothing is expected from the receiver; whatever comes is ignored
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got == 0 && m_phase == Phase::closing) {
        finish();
        return;
    }
    // A close before the last byte means the receiver dropped a truncated printout (a write
    // would now fail with EPIPE); a reset means it never read it all.
    const int error = got == 0 ? EPIPE : errno;
    VC_LOG_ERROR(QStringLiteral("Connection to %1 ended early: %2")
                     .arg(m_service.displayName, got == 0 ? QStringLiteral("closed") : QString::fromLocal8Bit(std::strerror(error))));
    fail(QStringLiteral("Connection interrupted"), posixError(error));
}

void Printer::finish()
{
    closeSocket();
    m_phase = Phase::done;
    if (m_delegate)
        m_delegate->printerDidFinish(*this);
}

void Printer::fail(const QString& failureReason, std::shared_ptr<const AppError> underlying)
{
    closeSocket();
    m_phase = Phase::done;
    m_output.clear();
    if (m_delegate)
        m_delegate->printerError(
            *this, printerError(sendFailed, QStringLiteral("Failed to print to device"), failureReason, std::move(underlying)));
}

void Printer::stop()
{
    if (m_phase == Phase::idle || m_phase == Phase::done)
        return;
    if (m_secureSender) {
        // Cancelled, it calls nothing back.
        m_secureSender->cancel();
        m_secureSender.reset();
    }
    closeSocket();
    m_phase = Phase::done;
    m_output.clear();
    m_outputIndex = 0;
    if (m_delegate)
        m_delegate->printerError(*this, std::nullopt);
}

void Printer::closeSocket()
{
    for (QTimer* timer : {&m_connectTimer, &m_stallTimer, &m_closeTimer})
        timer->stop();
    if (m_connector)
        m_connector->cancel();
    // Not deleted here: this runs inside their own signals.
    for (QSocketNotifier** notifier : {&m_writeNotifier, &m_readNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace vc::sending
