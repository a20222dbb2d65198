#pragma once

#include "helper/service/PrinterService.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace vc {

class Prefaulter;

// One plain connection: reads the whole stream (one property list, no header, ended by the
// sender closing its side), decodes it and hands a dictionary to the service. Answers nothing.
class PrinterConnection : public QObject {
    Q_OBJECT
public:
    // Takes over the accepted, non-blocking socket and closes it when done, and the place the
    // service gave it, which it gives back then. peer: where it came from, as log lines name it.
    PrinterConnection(int remoteSocket, PrinterService& printerService, net::ConnectionSlots::Slot slot, QString peer);
    ~PrinterConnection() override;

    void start();

private:
    void receiveData();
    // Room for at least needed bytes, never more than ceiling.
    void grow(qsizetype needed, qsizetype ceiling);
    // The bytes received, with the room past them given back.
    std::optional<QByteArray> takeReceived();
    void finishWithData(std::optional<QByteArray> data);
    void closeForTime(const QString& line);
    void rateStepEnded();

    int m_remoteSocket = -1;
    PrinterService& m_printerService;
    const QString m_peer;
    net::ConnectionSlots::Slot m_slot;
    PlainConnectionLimits m_limits;
    QByteArray m_receivedData;
    // After m_receivedData, so that it stops before the bytes it faults in can go.
    std::unique_ptr<Prefaulter> m_prefaulter;
    QSocketNotifier* m_readNotifier = nullptr;
    QTimer m_idleTimer;
    QTimer m_totalTimer;
    QTimer m_rateTimer;
    std::optional<MinimumRateCheck> m_rateCheck;
    bool m_finished = false;
};

} // namespace vc
