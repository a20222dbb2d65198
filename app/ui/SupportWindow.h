#pragma once

#include "support/SupportCenter.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace vc {

// One support and feedback message: subject, name, e-mail address, the message and the files
// chosen from the attachment menu. It sends through its center and stays open with everything
// the user typed when the message could not go out. Deletes itself when closed.
class SupportWindow : public QDialog {
    Q_OBJECT
public:
    SupportWindow(SupportCenter& center, const SupportDraft& draft, QWidget* parent = nullptr);

    // What Send would send now.
    SupportMessage message() const;
    void send();
    void attach(const SupportAttachmentEntry& entry);

    QString errorText() const;
    bool isSending() const { return m_sending; }
    QLineEdit* subjectField() const { return m_subjectField; }
    QComboBox* subjectChoice() const { return m_subjectChoice; }
    QLineEdit* nameField() const { return m_nameField; }
    QLineEdit* emailField() const { return m_emailField; }
    QPlainTextEdit* messageField() const { return m_messageField; }
    QToolButton* attachButton() const { return m_attachButton; }
    // Why nothing can be attached; null when files can go with the message.
    QLabel* attachmentsUnavailableLabel() const { return m_attachmentsUnavailableLabel; }
    QPushButton* sendButton() const { return m_sendButton; }

private:
    void showError(const QString& error);
    void updateSendButton();
    void listAttachments();

    QPointer<SupportCenter> m_center;
    SupportDraft m_draft;
    QList<SupportAttachment> m_attachments;
    bool m_sending = false;
    QLineEdit* m_subjectField = nullptr;
    QComboBox* m_subjectChoice = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLineEdit* m_emailField = nullptr;
    QPlainTextEdit* m_messageField = nullptr;
    QToolButton* m_attachButton = nullptr;
    QListWidget* m_attachmentList = nullptr;
    QLabel* m_attachmentsUnavailableLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_sendButton = nullptr;
};

// The program's support windows: a new one for each presentation.
class WidgetSupportWindows : public SupportWindowPresenter {
public:
    void presentSupportWindow(SupportCenter& center, const SupportDraft& draft, QWidget* parent) override;
};

} // namespace vc
