#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace vc {

// A question or a notice the core asks the user, in the words the user sees. Every text is shown
// as plain text.
struct Alert {
    enum class Style { Informational, Warning, Critical };
    Style style = Style::Informational;
    QString message;
    QString informativeText;
    // In order; the first is the default button. Empty: one "OK" button.
    QStringList buttons;
    // The button that Escape and closing the alert mean; -1: the last one. A question whose last
    // answer is final names a milder one, so that no dismissal is taken for it.
    int dismissButton = -1;
};

// Shows the core's alerts, so that tests answer them instead of a person.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // The index of the button that ended the alert.
    using Answered = std::function<void(int button)>;
    // Shows the alert as a sheet on window when one is given, else application-modally, and
    // returns at once; answered (when set) is called later with the button, and never for an
    // alert that is still open when the program quits.
    virtual void presentAlert(const Alert& alert, QWidget* window, Answered answered) = 0;
};

} // namespace vc
