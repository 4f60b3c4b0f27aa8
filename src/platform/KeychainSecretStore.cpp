/*
 * Turns asynchronous keychain jobs into blocking calls by spinning a local event loop until the
 * job finishes or a timer quits the loop. Each method creates its job on the heap, reads the
 * outcome only if it finished, and leaves deletion to deleteLater().
 */
#include "KeychainSecretStore.h"

#include "Timing.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("com.quelna.Verdane");

// Runs the job and waits for it within the keychain time-out; false when it did not finish.
bool runWithTimeout(QKeychain::Job &job)
{
    // The callers read error() and the text after the job has finished, so it must not delete
    // itself.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(Timing::scaled(Timing::kKeychainTimeout), &loop, &QEventLoop::quit);
    job.start();
    // A job that finished within start() called quit() before the loop ran, which has no effect;
    // exec() would then last until the time-out.
    if (!finished)
        loop.exec();
    return finished;
}

} // namespace

SecretStore::ReadResult KeychainSecretStore::read(const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    // Stays at its default on a time-out or an error other than a missing entry.
    ReadResult result;
    if (runWithTimeout(*job)) {
        if (job->error() == QKeychain::NoError)
            result = {Status::Found, job->textData()};
        else if (job->error() == QKeychain::EntryNotFound)
            result = {Status::NotFound, {}};
    }
    job->deleteLater(); // a job that timed out may still be running
    return result;
}

bool KeychainSecretStore::write(const QString &key, const QString &value)
{
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(value);
    const bool ok = runWithTimeout(*job) && job->error() == QKeychain::NoError;
    job->deleteLater();
    return ok;
}

bool KeychainSecretStore::remove(const QString &key)
{
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    // A missing entry counts as removed.
    const bool gone
        = runWithTimeout(*job) && (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
    job->deleteLater();
    return gone;
}
