#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <utility>

namespace tavrix::testing {

/// A one-answer HTTP server on 127.0.0.1 for the update checker's tests and
/// the settings window's fixture (Tools/TavrixScreenshots): it records each
/// request's head and answers every connection with the same canned
/// response, or never answers at all.
class LocalHttpServer {
public:
    LocalHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    bool isListening() const { return m_server.isListening(); }
    QUrl baseAddress() const
    {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_server.serverPort());
        return url;
    }

    void respond(int statusCode, QByteArray body)
    {
        m_statusCode = statusCode;
        m_body = std::move(body);
        m_silent = false;
    }
    void stayQuiet() { m_silent = true; }
    /// Announces more body than it sends, then closes the connection.
    void cutBodyShort() { m_cutShort = true; }

    /// The request heads received so far ("GET /api/version HTTP/1.1…").
    const QList<QByteArray>& requests() const { return m_requests; }

private:
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_requests.append(buffer->left(end));
            buffer->clear();
            if (m_silent)
                return;
            // A 304 never carries a body.
            const QByteArray body = m_statusCode == 304 ? QByteArray() : m_body;
            QByteArray response = "HTTP/1.1 " + QByteArray::number(m_statusCode)
                + " Canned\r\n"
                  "Content-Type: application/json\r\n"
                  "Content-Length: "
                + QByteArray::number(body.size() + (m_cutShort ? 100 : 0))
                + "\r\n"
                  "Connection: close\r\n\r\n";
            response += body;
            socket->write(response);
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    int m_statusCode = 200;
    QByteArray m_body;
    bool m_silent = false;
    bool m_cutShort = false;
    QList<QByteArray> m_requests;
};

} // namespace tavrix::testing
