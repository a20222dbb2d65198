#pragma once

#include <QObject>

namespace vc {

// Tells whether the user's own key or mouse event is being handled right now, so that files
// arriving in the background may bring their tab forward while the user's own actions never do.
class UserInputTracker : public QObject {
    Q_OBJECT
public:
    static UserInputTracker& instance();  // installed on the application on first use
    bool isHandlingUserInput() const { return m_depth > 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UserInputTracker();
    int m_depth = 0;
};

} // namespace vc
