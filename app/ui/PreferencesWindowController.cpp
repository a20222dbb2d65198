/*
 * Builds the settings window and ties its available check boxes to keys in the user defaults. The
 * constructor describes the window as groups of boxes and buttons; addGroup turns the descriptions
 * into widgets, and bind() links a box to its key. A click travels from the box to the defaults,
 * while a change made elsewhere comes back through valueChanged and showDefault(). Both
 * showDefault() and checkBoxFor() find a box in m_boxes by its key.
 */
#include "app/ui/PreferencesWindowController.h"

#include "app/ui/InformationWindows.h"
#include "support/BuildSettings.h"
#include "support/UserDefaults.h"
#include "support/crash/TSCrashReportingConsent.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vc {

bool PreferencesWindowController::crashReportsConfiguredInThisBuild()
{
    return !BuildSettings::mainAppCrashReporting.sentryDSN.empty();
}

PreferencesWindowController::PreferencesWindowController(UserDefaults& defaults, Actions actions,
                                                         bool crashReportsConfigured, QWidget* parent)
    : QWidget(parent, Qt::Window), m_defaults(defaults), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowTitle(tr("Settings"));
    closeOnStandardKeys(this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);

    // A group of check boxes bound to their defaults, then a row of buttons, each enabled when
    // its action is there.
    struct Box {
        QString text;
        QString key;
        bool available = true;
    };
    struct Button {
        QString text;
        // Address of the member that receives the new button, so that the accessors and the click
        // handlers can reach it.
        QPushButton** button;
        bool available;
        std::function<void()> clicked;
    };
    const auto addGroup = [&](const QString& title, const QList<Box>& boxes, const QList<Button>& buttons) {
        auto* group = new QGroupBox(title, this);
        auto* groupLayout = new QVBoxLayout(group);
        for (const Box& box : boxes) {
            auto* checkBox = new QCheckBox(group);
            if (box.available) {
                checkBox->setText(box.text);
                bind(checkBox, box.key);
            } else {
                // As the Help menu's items of a build without the address they need: a
                // stored "Yes" sends nothing here, so the box must not show one.
                checkBox->setText(tr("%1 (not configured in this build)").arg(box.text));
                // The name and the map entry are those bind() would give, so checkBoxFor() finds
                // this box too, but its default is neither read nor written.
                checkBox->setObjectName(box.key);
                checkBox->setEnabled(false);
                m_boxes.insert(box.key, checkBox);
            }
            groupLayout->addWidget(checkBox);
        }
        // Without buttons, as in the crash report group, the row holds only its stretch.
        auto* row = new QHBoxLayout;
        for (const Button& button : buttons) {
            *button.button = new QPushButton(button.text, group);
            (*button.button)->setEnabled(button.available);
            // Connected even when the button is disabled: a disabled button sends no clicked
            // signal, so the handler does not reach an empty action.
            connect(*button.button, &QPushButton::clicked, this, button.clicked);
            row->addWidget(*button.button);
        }
        row->addStretch();
        groupLayout->addLayout(row);
        layout->addWidget(group);
    };
    // Availability is taken from m_actions because the constructor's parameter was already moved
    // from. The handlers read the members when clicked, so m_trustedDevices is set by the time it
    // is passed on.
    addGroup(tr("Print Server"),
             {{tr("Let devices on the network print to this computer"), QStringLiteral("enablePrinterSharing")},
              {tr("Start the print server when you log in"), QStringLiteral("loginItemEnabled")}},
             {{tr("Restart Print Server"), &m_restartHelper, bool(m_actions.restartHelper),
               [this] { m_actions.restartHelper(); }},
              {tr("Reset Printing Confirmations"), &m_resetConfirmations, bool(m_actions.resetPrintingConfirmations),
               [this] { m_actions.resetPrintingConfirmations(this); }}});
    addGroup(tr("Sending"),
             {{tr("Reduce the file size of documents before sending them"), QStringLiteral("compressImages")}},
             {{tr("Trusted Devices…"), &m_trustedDevices, bool(m_actions.showTrustedDevices),
               [this] { m_actions.showTrustedDevices(m_trustedDevices); }}});
    // The consent question tells the user that the answer can be changed here.
    addGroup(tr("Crash Reports"),
             {{tr("Send crash reports automatically"), TSCrashReportingConsent::sendCrashReportsKey(),
               crashReportsConfigured}},
             {});
    layout->addStretch();

    connect(&m_defaults, &UserDefaults::valueChanged, this, &PreferencesWindowController::showDefault);
}

QCheckBox* PreferencesWindowController::checkBoxFor(const QString& key) const
{
    return m_boxes.value(key);
}

void PreferencesWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

// Gives the box its stored value once; later changes reach it through showDefault(), which relies
// on the map entry made here. The click handler keeps its own copy of the key, as it outlives this
// call.
void PreferencesWindowController::bind(QCheckBox* box, const QString& key)
{
    m_boxes.insert(key, box);
    box->setObjectName(key);
    box->setChecked(m_defaults.boolValue(key));
    // Only the user's click writes; showing a change made elsewhere writes nothing.
    connect(box, &QCheckBox::clicked, this, [this, key](bool checked) { m_defaults.setValue(key, checked); });
}

// Called with whichever key has changed; a key that has no box in this window gives null and is
// passed over.
void PreferencesWindowController::showDefault(const QString& key)
{
    // A box of what this build lacks stays off whatever is stored.
    if (QCheckBox* box = m_boxes.value(key); box && box->isEnabled())
        box->setChecked(m_defaults.boolValue(key));
}

} // namespace vc
