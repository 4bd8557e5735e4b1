#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class QTcpSocket;

namespace testsupport {

// A minimal FTP server on 127.0.0.1 for failures a real server does not stage: it logs anybody in,
// accepts any folder, and keeps only `cutAfterBytes` of every STOR. Passive mode (EPSV/PASV) only.
// It runs on a thread of its own, because the client under test blocks.
class LoopbackFtpServer final
{
public:
    enum class AfterCut {
        Abort, // resets the data connection mid-transfer and answers 426
        Lie,   // takes all, keeps part, answers 226 as if all had arrived; SIZE tells the truth
    };

    LoopbackFtpServer(qint64 cutAfterBytes, AfterCut afterCut);
    ~LoopbackFtpServer();
    LoopbackFtpServer(const LoopbackFtpServer &) = delete;
    LoopbackFtpServer &operator=(const LoopbackFtpServer &) = delete;

    quint16 port() const { return m_port; }
    QByteArray received() const; // the data of the last STOR, as far as it got
    int stores() const { return m_stores; }

private:
    void serve();
    void session(QTcpSocket &control);

    qint64 m_cutAfter;
    AfterCut m_afterCut;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_stores{0};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    std::thread m_thread;
};

} // namespace testsupport
