/*
 * Asks the user whether a crash log may be sent, and picks which presenter does the asking.
 * current() prefers an installed presenter, then the automatic decline when the environment asks
 * for it, then the modal dialog. Each present() call takes an offer and returns a complete answer,
 * so the caller needs no further contact with the presenter. The installed pointer is the state
 * shared between setCurrent() and current().
 */
#include "platform/CrashReportPresenter.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>

namespace {

class AutoAnswerCrashReportPresenter final : public CrashReportPresenter
{
public:
    CrashReportAnswer present(const CrashReportOffer &) override
    {
        VLOG(QStringLiteral("[CrashReporter] %1 -> %2")
                 .arg(MBS(QStringLiteral("crash.report.title"), QStringLiteral("Verdane 上次意外退出")),
                     MBS(QStringLiteral("crash.report.dont_send"), QStringLiteral("不发送"))));
        // The default answer means no sending, no address and no standing consent, so an
        // unattended run neither blocks nor posts anything.
        return {};
    }
};

class DialogCrashReportPresenter final : public CrashReportPresenter
{
public:
    // Blocks in a nested event loop until the user answers. The widgets are created without a
    // parent; adding them to the dialog's layout hands them to the dialog, which deletes them when
    // it leaves scope.
    CrashReportAnswer present(const CrashReportOffer &offer) override
    {
        QDialog dialog;
        dialog.setWindowTitle(MBS(QStringLiteral("crash.report.title"), QStringLiteral("Verdane 上次意外退出")));
        auto *layout = new QVBoxLayout(&dialog);
        const QString about = MBS(
            QStringLiteral("crash.report.info"), QStringLiteral("已保存一份崩溃报告。是否发送给我们以便查找原因？"));
        auto *info = new QLabel(about);
        info->setTextFormat(Qt::PlainText);
        info->setWordWrap(true);
        layout->addWidget(info);
        // The log is the report the line above speaks of; a screen reader names it so.
        auto *log = new QPlainTextEdit(offer.logText);
        log->setReadOnly(true);
        log->setAccessibleName(about);
        layout->addWidget(log);
        auto *email = new QLineEdit;
        const QString emailTitle = MBS(QStringLiteral("crash.report.email"), QStringLiteral("你的邮箱（可选）"));
        email->setPlaceholderText(emailTitle);
        email->setAccessibleName(emailTitle);
        email->setVisible(offer.collectEmail);
        layout->addWidget(email);
        auto *alwaysSend
            = new QCheckBox(MBS(QStringLiteral("crash.report.always_send"), QStringLiteral("以后自动发送崩溃报告")));
        layout->addWidget(alwaysSend);
        const QString scheme = offer.privacyPolicyURL.scheme();
        if (offer.privacyPolicyURL.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
            // The two-argument arg() fills both places in one pass, so "%20" in the encoded
            // address is not taken for a place marker. Escaping turns "&" into "&amp;" and keeps a
            // quote from ending the href.
            auto *privacy = new QLabel(
                QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(offer.privacyPolicyURL.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                        MBS(QStringLiteral("crash.report.privacy"), QStringLiteral("隐私政策")).toHtmlEscaped()));
            privacy->setTextFormat(Qt::RichText);
            privacy->setOpenExternalLinks(true);
            layout->addWidget(privacy);
        }
        auto *buttons = new QDialogButtonBox;
        buttons->addButton(
            MBS(QStringLiteral("crash.report.send"), QStringLiteral("发送")), QDialogButtonBox::AcceptRole);
        buttons->addButton(
            MBS(QStringLiteral("crash.report.dont_send"), QStringLiteral("不发送")), QDialogButtonBox::RejectRole);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        // Closing the window or pressing Escape counts as a rejection, the same as the decline
        // button.
        const bool send = dialog.exec() == QDialog::Accepted;
        // The fields are read while the dialog still exists, and also after a rejection, so a
        // caller must look at send before using the rest.
        return { send, email->text().trimmed(), alwaysSend->isChecked() };
    }
};

// Not owned: whoever installs a presenter must keep it alive until it is replaced or reset. The
// atomic covers the pointer, not the lifetime of what it points to.
std::atomic<CrashReportPresenter *> installed { nullptr };

} // namespace

CrashReportPresenter &CrashReportPresenter::current()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static AutoAnswerCrashReportPresenter autoAnswer;
    static DialogCrashReportPresenter dialog;
    if (CrashReportPresenter *presenter = installed.load())
        return *presenter;
    // Read on each call without an installed presenter; only the exact value "1" declines
    // automatically.
    if (qEnvironmentVariable("VERDANE_AUTO_ANSWER_ALERTS") == QLatin1String("1"))
        return autoAnswer;
    return dialog;
}

void CrashReportPresenter::setCurrent(CrashReportPresenter *presenter)
{
    installed.store(presenter);
}
