#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QTextBrowser;

namespace vc {

// Close Window (Ctrl+W) and Escape close the window. For the program's own windows other than the
// main one: they have no menu bar, so the main window's Close Window never reaches them.
void closeOnStandardKeys(QWidget* window);
// Shows the window and brings it forward (made once and kept, it comes back as it was).
void bringForward(QWidget* window);

// A window that shows one of the program's HTML texts. A text that is missing from the program
// leaves the window empty.
class TextWindowController : public QWidget {
    Q_OBJECT
public:
    QTextBrowser* textView() const { return m_textView; }
    // Brings the window forward (made once and kept, it comes back as it was).
    void showWindow();

protected:
    TextWindowController(const QString& title, const QString& resource, QWidget* parent);

private:
    QTextBrowser* m_textView = nullptr;
};

class HelpWindowController : public TextWindowController {
    Q_OBJECT
public:
    static constexpr auto kResource = ":/Help.html";
    explicit HelpWindowController(const QString& resource = QString::fromLatin1(kResource), QWidget* parent = nullptr);
};

// Only displays the agreement: read-only, from its beginning. It checks nothing.
class LicenseAgreementWindowController : public TextWindowController {
    Q_OBJECT
public:
    static constexpr auto kResource = ":/License.html";
    explicit LicenseAgreementWindowController(const QString& resource = QString::fromLatin1(kResource),
                                              QWidget* parent = nullptr);
};

// Help > About Vellumcast: the program's icon, name and version, a way to the licence agreement,
// and the maker's web site when the build has one. What comes from the build's settings is shown
// as plain text.
class AboutWindowController : public QWidget {
    Q_OBJECT
public:
    struct Contents {
        QString version;
        QString siteName;               // the site's host; empty: the build has no site
        std::function<void()> showLicense;
        std::function<void()> openSite;
    };
    explicit AboutWindowController(Contents contents, QWidget* parent = nullptr);
    void showWindow() { bringForward(this); }
};

} // namespace vc
