#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include <memory>

// A marker for "no request came": a request sent now, without a "code" header, reaches the server
// after any request the code under test had started before. Returns once it was answered.
namespace RequestMarker {

inline bool send(const QUrl &server)
{
    QNetworkAccessManager network;
    const std::unique_ptr<QNetworkReply> reply(network.post(QNetworkRequest(server), QByteArray("{}")));
    return QTest::qWaitFor([&reply] { return reply->isFinished(); }, 30000);
}

} // namespace RequestMarker
