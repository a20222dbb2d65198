#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>

namespace vc::sending {

// "Reduce File Size": a smaller copy of a PDF made by Ghostscript's pdfwrite in the program's
// private temporary folder. Runs asynchronously, so the sheet's Stop works while it does.
class PdfReducer : public QObject {
    Q_OBJECT
public:
    explicit PdfReducer(QObject* parent = nullptr);
    ~PdfReducer() override;

    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    // Starts on an existing file. finished follows later, also when Ghostscript is missing.
    void start(const QString& inputPath);
    // Kills Ghostscript and removes its copy; finished does not follow.
    void stop();
    bool isRunning() const { return m_running; }

    // The arguments Ghostscript gets for one copy; the input is made absolute, so it can never
    // read as an option.
    static QStringList arguments(const QString& inputPath, const QString& outputPath);

Q_SIGNALS:
    // The copy when it came out smaller than the file; empty when the file should go as it is
    // (Ghostscript missing, failed, too slow, or its copy not smaller).
    void finished(const QString& reducedPath);

private:
    void processFinished(int exitCode, QProcess::ExitStatus status);
    void giveUp(const QString& why);
    void removeCopy();

    QProcess* m_process = nullptr;
    QTimer m_timer;
    std::chrono::milliseconds m_timeLimit{120000};
    QString m_input;
    QString m_output;
    bool m_running = false;
};

} // namespace vc::sending
