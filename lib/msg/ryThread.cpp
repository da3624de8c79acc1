#include "ryThread.h"

#include "ryEventLoop.h"
#include "ryException.h"
#include "ryStopWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <poll.h>

namespace {

// How long WaitForEnd waits at most before it looks at the state again.
constexpr int32_t kEndWaitStepMs = 10;

} // namespace

ryThread::ryThread() : mMutex("ryThread::mMutex") {}

ryThread::~ryThread() {
    try {
        Stop();
    } catch (const ryException& e) {
        LogException(e, "ryThread::~ryThread()");
    }
    if (mWatchingLoop)
        mWatchingLoop->RemoveClient(this, false);
}

bool ryThread::Start() {
    // The state mutex is held until Start returns, and the new thread takes it first: so
    // everything Start writes happens before the thread body, and Start touches nothing after
    // the thread could have ended (and, with auto-delete, deleted the object).
    ryMutexLocker locker(&mMutex);
    if (mState != kNotStarted && mState != kEnded)
        return false;
    mState = kStarting;
    // A token left by an earlier run that nobody awaited must not end this run's wait.
    mEnd.Drain();
    SetEventHandle(mEnd.GetReadDescriptor(), ryEventHandle::kSemaphore);
    if (mWatchingLoop)
        mWatchingLoop->AddClient(this, false);

    // Created detached, so nothing is left to do with the thread once it runs.
    const char* where = "ryThread::Start pthread_detach()";
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc == 0) {
        rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (rc == 0) {
            where = "ryThread::Start pthread_create()";
            rc = pthread_create(&mThread, &attributes, &ryThread::Entry, this);
        }
        pthread_attr_destroy(&attributes);
    }
    if (rc != 0) {
        mState = kEnded;
        if (mWatchingLoop)
            mWatchingLoop->RemoveClient(this, false);
        ThrowError(rc, where);
    }
    return true;
}

void* ryThread::Entry(void* self) {
    ryThread* thread = static_cast<ryThread*>(self);
    thread->SetState(kRunning);
    try {
        thread->Execute();
    } catch (const abi::__forced_unwind&) {
        throw; // cancellation must unwind the thread
    } catch (const ryException& e) {
        fprintf(stderr, "In Thread function '%s': %s\n", "", e.GetText().GetText());
    } catch (const std::exception& e) {
        fprintf(stderr, "In Thread function '%s': %s\n", "", e.what());
    }

    bool autoDelete;
    try {
        // The end token is written under the state mutex: whoever sees it and then reads the
        // state (WaitForEnd, the watching loop, the destructor) is ordered after this write.
        // Once the mutex is released the owner may delete the object, so touch it no more
        // unless it deletes itself.
        ryMutexLocker locker(&thread->mMutex);
        thread->mState = kEnded;
        autoDelete = thread->mAutoDelete;
        thread->mEnd.Release();
    } catch (const ryException& e) {
        fprintf(stderr, "In Thread '%s': %s\n", "", e.GetText().GetText());
        return nullptr;
    }
    if (autoDelete) {
        timespec pause{1, 0};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        delete thread;
    }
    return nullptr;
}

void ryThread::Stop() {
    ryMutexLocker locker(&mMutex);
    if (mState == kRunning || mState == kReserved) {
        int rc = pthread_cancel(mThread);
        if (rc != 0 && rc != ESRCH) {
            printf("Exception ryThread::Stop pthread_cancel(): %d %s\n", rc,
                   ErrorText(rc).GetText());
            ThrowError(rc, "ryThread::Stop pthread_cancel()");
        }
    }
    mState = kNotStarted;
}

bool ryThread::WaitForEnd(int32_t ms) {
    // The end token is left in place: a watching loop takes it to report the end, and a token
    // taken here would keep that report (and any other waiter's) from ever coming. So the
    // token only wakes this wait, and the state decides; it is set before the token is
    // written. The wait goes in short steps because another reader may take the token first.
    // Reading the state takes its mutex, which orders everything the thread did before its
    // end before whatever the caller does next (typically deleting the object).
    int64_t deadline = ryStopWatch::NowMs() + (ms > 0 ? ms : 0);
    while (IsRunning()) {
        int32_t step = kEndWaitStepMs;
        if (ms >= 0) {
            int64_t left = deadline - ryStopWatch::NowMs();
            if (left <= 0)
                return false;
            step = int32_t(std::min<int64_t>(step, left));
        }
        pollfd entry{mEnd.GetReadDescriptor(), POLLIN, 0};
        if (poll(&entry, 1, step) < 0 && errno != EINTR)
            ThrowErrno("ryThread::WaitForEnd poll()");
    }
    return true;
}

bool ryThread::IsRunning() const {
    int state = GetState();
    return state == kStarting || state == kRunning;
}

int ryThread::GetState() const {
    ryMutexLocker locker(&mMutex);
    return mState;
}

void ryThread::SetState(int state) {
    ryMutexLocker locker(&mMutex);
    mState = state;
}

void ryThread::SetEventLoop(ryEventLoop* loop) {
    ryMutexLocker locker(&mMutex);
    if (!mAutoDelete)
        mWatchingLoop = loop;
}

void ryThread::SetAutoDelete() {
    ryMutexLocker locker(&mMutex);
    mAutoDelete = true;
    if (mWatchingLoop)
        mWatchingLoop->RemoveClient(this, false);
    mWatchingLoop = nullptr;
}

void ryThread::DispatchReadable(ryEventLoop& loop) {
    loop.RemoveClient(this, false);
    SetState(kEnded);
    loop.OnThreadTerminate(*this);
}
