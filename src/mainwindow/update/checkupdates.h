// The update check: asks the configured update server ("Misc/UpdateServer",
// https only) for the newest version and shows the answer and any news. No
// address is built in; nothing is downloaded or run.
#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include "widgets/styleddialog.h"

class QCheckBox;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;

// "3.16.2" -> 31602; two parts a.b -> a*10000 + b*100; anything else 0.
int versionToNumber(const QString& version);

class checkUpdates : public QObject {
    Q_OBJECT
public:
    explicit checkUpdates(QWidget* parent);

    // The request address for a server base; empty when the base is not an
    // https URL with a host.
    static QUrl requestUrl(const QString& server);
    // Tests: certificates trusted besides the system's.
    void addTrustedCertificatesForTests(const QList<QSslCertificate>& certificates);

    static constexpr int maxReplyBytes = 16384;

public slots:
    // forceShow: report every outcome (the menu's form passes true).
    void doCheck(bool forceShow);
    void doCheck();
    void finishedSlot(QNetworkReply* reply);

signals:
    // A reply was handled (tests).
    void replyHandled();

private:
    void handleReply(QNetworkReply* reply);
    QNetworkAccessManager* network = nullptr;
    bool forceShow = false;
    QWidget* mainWindowWidget = nullptr;
    QList<QSslCertificate> extraCertificates;
};

class checkUpdatesDialog : public styledDialog {
    Q_OBJECT
public:
    checkUpdatesDialog(QWidget* parent, checkUpdates* checker);
    void setInfo(const QString& version, const QString& date, const QString& notes);

    checkUpdates* checker = nullptr;
    QLabel* newVersionLabel = nullptr;
    QLabel* noUpdatesLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QLabel* notesLabel = nullptr;
    QLabel* downloadLabel = nullptr;
    QLabel* historyLabel = nullptr;
    QCheckBox* autoCheckBox = nullptr;

    // Tests: called with the dialog when it is about to run (empty: none).
    static void setShowHookForTests(std::function<void(checkUpdatesDialog&)> hook);
    static std::function<void(checkUpdatesDialog&)>& showHook();

protected:
    void closeEvent(QCloseEvent* event) override;
};
