#include "ViewController.h"

#include "platform/ServerAddresses.h"

#include <QComboBox>
#include <QWidget>

QString SERVER_URL = ServerAddresses::value(ServerAddresses::Name::ApiUrlChinaMainland);
QString global_identify;

ViewController::ViewController(QObject *parent)
    : QObject(parent)
    , selectedServerURL(resolvedServerURL(QStringLiteral("china_mainland")))
    , m_pushChannel{[] { return false; }, [] {}, [] {}}
{
}

QWidget *ViewController::view() const
{
    return m_view;
}

void ViewController::setView(QWidget *view)
{
    m_view = view;
}
