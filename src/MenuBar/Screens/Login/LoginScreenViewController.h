#pragma once

#include "MenuBar/Components/MBToast.h"
#include "MenuBar/Screens/MBScreenController.h"
#include "MenuBar/Shell/MBContentHeightReporting.h"

#include <optional>
#include <utility>

class MBButton;
class MBModalPanel;
class MBIconButton;
class MBInputField;
class MBLinkButton;
class MBPopupRow;
class MBTabBar;

// The logged-out screen: e-mail and password, the forgot-password link, the region and language
// rows, login and registration, and the quit button in the header. Every intent goes to the host.
class LoginScreenViewController : public MBScreenController, public MBContentHeightReporting
{
    Q_OBJECT

public:
    explicit LoginScreenViewController(MenuBarHost *host);

    void startObservingHost();
    qreal preferredContentHeight() const override;
    void focusInitialField();
    void showPasswordReset();
    void performQuitForPreview();
    // Logs in with the developer credentials file's account, as a typed login.
    void runLoginDiagnostic();

    // Spaces (every Unicode space separator) and tabs off both ends; line breaks stay.
    static QString trimmedAddress(const QString &text);

    MBTabBar *tabBar() const { return m_tabBar; }
    MBInputField *usernameField() const { return m_usernameField; }
    MBInputField *passwordField() const { return m_passwordField; }
    MBLinkButton *forgotButton() const { return m_forgotButton; }
    MBIconButton *quitButton() const { return m_quitButton; }
    MBPopupRow *regionRow() const { return m_regionRow; }
    MBPopupRow *languageRow() const { return m_languageRow; }
    MBButton *loginButton() const { return m_loginButton; }
    MBButton *registerButton() const { return m_registerButton; }

protected:
    void viewDidLoad() override;
    void viewDidLayout() override;

private:
    void buildHierarchy();
    void bindActions();
    void applyLocalizedText();
    void applyState(const AppState &state);
    void prefillCredentialsFromEnvIfAvailable();
    void submitLogin();
    void submitRegister();
    void submit(bool isRegister);
    std::optional<std::pair<QString, QString>> validatedCredentials();
    void setBusy(bool busy);
    void showToast(const QString &text, MBToast::Kind kind);
    static QCoro::Task<void> runAuth(
        std::shared_ptr<LoginScreenViewController> self, bool isRegister, QString username, QString password);
    static QCoro::Task<void> runPasswordReset(
        std::shared_ptr<LoginScreenViewController> self, QPointer<MBModalPanel> panel, QString email);

    MBTabBar *m_tabBar;
    MBInputField *m_usernameField;
    MBInputField *m_passwordField;
    MBLinkButton *m_forgotButton;
    MBIconButton *m_quitButton;
    MBPopupRow *m_regionRow;
    MBPopupRow *m_languageRow;
    MBButton *m_loginButton;
    MBButton *m_registerButton;
    // A login or registration is under way.
    bool m_busy = false;
};
