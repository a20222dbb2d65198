/*
 * A support message form that is filled from a draft and sent through the support center. The
 * constructor builds the fields from the draft; attach() collects attachments, and send() packs
 * everything into a message and waits for the center's reply. An empty reply closes the window,
 * while an error is shown above the buttons and leaves the form as it was. The window deletes
 * itself on closing, so the reply may find it gone, and the center is likewise tested before each
 * use.
 */
#include "app/ui/SupportWindow.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vc {

SupportWindow::SupportWindow(SupportCenter& center, const SupportDraft& draft, QWidget* parent)
    : QDialog(parent), m_center(&center), m_draft(draft)
{
    // Closing by accept() or reject() deletes the window too, so it has to be created with new and
    // not touched afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(draft.windowTitle);

    auto* form = new QFormLayout;
    // Just one of the two subject widgets is created, and message() tells which by testing
    // m_subjectField. A draft without subjects gets the free text field, as a choice would have
    // nothing to offer.
    if (draft.useUserSubject || draft.subjects.isEmpty()) {
        m_subjectField = new QLineEdit(this);
        form->addRow(tr("Subject:"), m_subjectField);
    } else {
        m_subjectChoice = new QComboBox(this);
        for (SupportSubject subject : draft.subjects)
            m_subjectChoice->addItem(SupportCenter::subjectTitle(subject));
        form->addRow(tr("Subject:"), m_subjectChoice);
    }
    m_nameField = new QLineEdit(this);
    form->addRow(tr("Name:"), m_nameField);
    m_emailField = new QLineEdit(this);
    form->addRow(tr("E-mail:"), m_emailField);
    m_messageField = new QPlainTextEdit(this);
    m_messageField->setPlainText(draft.body);
    form->addRow(tr("Message:"), m_messageField);

    m_attachmentList = new QListWidget(this);
    // Room for about four lines of text: with a font height of 16 the list grows to 64 pixels at
    // most, and the message field gets the rest.
    m_attachmentList->setMaximumHeight(m_attachmentList->fontMetrics().height() * 4);
    m_attachButton = new QToolButton(this);
    m_attachButton->setText(tr("Attach"));
    m_attachButton->setPopupMode(QToolButton::InstantPopup);
    auto* attachMenu = new QMenu(m_attachButton);
    for (const SupportAttachmentEntry& entry : draft.attachmentEntries)
        attachMenu->addAction(entry.title, this, [this, entry] { attach(entry); });
    m_attachButton->setMenu(attachMenu);
    // Needs both something to offer and no reason against attaching; with a reason given, the
    // button stays off even when there are entries.
    m_attachButton->setEnabled(!draft.attachmentEntries.isEmpty() && draft.attachmentsUnavailable.isEmpty());
    auto* attachRow = new QHBoxLayout;
    attachRow->addWidget(m_attachmentList, 1);
    if (!draft.attachmentsUnavailable.isEmpty()) {
        // Said before anything is chosen, where the files would be listed, rather than when Send
        // is pressed.
        m_attachmentList->hide();
        m_attachmentsUnavailableLabel = new QLabel(draft.attachmentsUnavailable, this);
        m_attachmentsUnavailableLabel->setObjectName(QStringLiteral("attachmentsUnavailable"));
        m_attachmentsUnavailableLabel->setTextFormat(Qt::PlainText);
        m_attachmentsUnavailableLabel->setWordWrap(true);
        attachRow->addWidget(m_attachmentsUnavailableLabel, 1);
        m_attachButton->setToolTip(draft.attachmentsUnavailable);
    }
    attachRow->addWidget(m_attachButton, 0, Qt::AlignTop);
    form->addRow(tr("Attachments:"), attachRow);

    // Texts from the service and the system are shown as plain text.
    m_errorLabel = new QLabel(this);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();

    auto* buttons = new QDialogButtonBox(this);
    m_sendButton = buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &SupportWindow::send);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the draft's body was set, so that text does not trigger it; the call at the
    // end of the constructor sets the first state of Send.
    connect(m_messageField, &QPlainTextEdit::textChanged, this, &SupportWindow::updateSendButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_errorLabel);
    if (draft.privacyPolicyUrl.isValid()) {
        auto* privacy = new QLabel(this);
        // The label detects the markup by itself, so both parts are escaped: an "&" between query
        // parameters is written as "&amp;" and comes back as "&" in linkActivated.
        privacy->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                             .arg(QString::fromUtf8(draft.privacyPolicyUrl.toEncoded()).toHtmlEscaped(),
                                  tr("Privacy Policy").toHtmlEscaped()));
        privacy->setObjectName(QStringLiteral("privacyPolicyLink"));
        // QLabel does not open links itself unless told to, so the click arrives here and goes out
        // through the center.
        connect(privacy, &QLabel::linkActivated, this, [this](const QString& link) {
            if (m_center)
                m_center->openUrl(QUrl(link));
        });
        layout->addWidget(privacy);
    }
    layout->addWidget(buttons);
    resize(520, 480);
    updateSendButton();
}

SupportMessage SupportWindow::message() const
{
    SupportMessage message;
    // The metadata the window was opened with, whatever the center holds by now.
    message.metaData = m_draft.metaData;
    message.body = m_messageField->toPlainText();
    message.sender = m_nameField->text().trimmed();
    message.email = m_emailField->text().trimmed();
    // Typed text is trimmed, while a chosen subject is sent as the title the combo box shows.
    message.subject = m_subjectField ? m_subjectField->text().trimmed() : m_subjectChoice->currentText();
    message.attachments = m_attachments;
    return message;
}

void SupportWindow::send()
{
    // Covers calls that do not come from the button: a send under way or a blank message ends
    // here.
    if (m_sending || !m_sendButton->isEnabled())
        return;
    if (!m_center) {
        showError(tr("The message cannot be sent any more."));
        return;
    }
    // Set before the center is called, because a reply given inside that call clears it again; set
    // afterwards, it would stay true and keep Send off.
    m_sending = true;
    updateSendButton();
    m_errorLabel->hide();
    // The user can cancel while the message is on its way, which deletes the window. The guarded
    // pointer then turns null and the reply is dropped.
    QPointer<SupportWindow> self = this;
    m_center->send(message(), [self](const QString& error) {
        if (!self)
            return;
        self->m_sending = false;
        if (error.isEmpty()) {
            // This closes the window and so schedules its deletion; nothing more is done with it
            // after that.
            self->accept();
            return;
        }
        // Everything the user typed stays, so that Send can simply be tried again.
        self->showError(error);
        self->updateSendButton();
    });
}

void SupportWindow::attach(const SupportAttachmentEntry& entry)
{
    // The button is already off in this case; the test keeps the rule for any other caller as
    // well.
    if (!m_draft.attachmentsUnavailable.isEmpty()) {
        showError(m_draft.attachmentsUnavailable);
        return;
    }
    // An entry without a maker counts the same as one whose maker returns nothing: the user is
    // told and the list stays unchanged.
    const std::optional<SupportAttachment> attachment = entry.make ? entry.make() : std::nullopt;
    if (!attachment) {
        showError(tr("There is nothing to attach for “%1” yet.").arg(entry.title));
        return;
    }
    // Chosen twice, it goes once, as it is now.
    for (SupportAttachment& chosen : m_attachments) {
        // The title is the identity, so two entries that produce the same title replace each
        // other. With A and B attached, choosing A again puts the new A in the first place and
        // leaves B second.
        if (chosen.title == attachment->title) {
            chosen = *attachment;
            listAttachments();
            return;
        }
    }
    m_attachments.append(*attachment);
    listAttachments();
}

QString SupportWindow::errorText() const
{
    // Hiding the label keeps its old text, so the hidden flag decides whether there is an error.
    // isHidden() looks at the label alone and also works while the window itself is not on screen,
    // where isVisible() would be false.
    return m_errorLabel->isHidden() ? QString() : m_errorLabel->text();
}

void SupportWindow::showError(const QString& error)
{
    m_errorLabel->setText(error);
    m_errorLabel->show();
}

void SupportWindow::updateSendButton()
{
    // A message of only spaces or line breaks counts as empty. Name, e-mail and subject do not
    // hold Send back.
    m_sendButton->setEnabled(!m_sending && !m_messageField->toPlainText().trimmed().isEmpty());
}

void SupportWindow::listAttachments()
{
    // Rebuilt in full from m_attachments, which is what message() sends; the widget only mirrors
    // the titles in the same order.
    m_attachmentList->clear();
    for (const SupportAttachment& attachment : m_attachments)
        m_attachmentList->addItem(attachment.title);
}

void WidgetSupportWindows::presentSupportWindow(SupportCenter& center, const SupportDraft& draft, QWidget* parent)
{
    // No pointer is kept, as the window frees itself on closing. show() returns at once, so the
    // caller goes on while the form is open, and each call opens another window.
    auto* window = new SupportWindow(center, draft, parent);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace vc
