#include "TunnelRelay.h"

#include "TunnelSide.h"

TunnelRelay::TunnelRelay(TunnelSide& local, TunnelSide& far, int32_t lingerMs, bool farHalfCloses)
    : mLocal(local), mFar(far), mLingerMs(lingerMs < 0 ? 0 : lingerMs),
      mFarHalfCloses(farHalfCloses) {}

void TunnelRelay::Step(int64_t now, uint32_t ready) {
    mReady |= ready;
    if (IsDone())
        return;
    if (Lingers() && now >= mLingerDeadline) {
        mLingerDone = true;
        mEvents |= kLingerExpired;
    }
    for (bool moved = true; moved && !IsDone();) {
        moved = MoveUp(now);
        if (!IsDone())
            moved = MoveDown(now) || moved;
    }
}

uint32_t TunnelRelay::TakeEvents() {
    uint32_t events = mEvents;
    mEvents = 0;
    return events;
}

bool TunnelRelay::WantsLocalRead() const {
    return !IsDone() && !mLocalEnded && mUp.IsEmpty() && (mFarGone || !mFar.HasUnsent());
}

bool TunnelRelay::WantsFarRead() const {
    return !IsDone() && !mFarEnded && mDown.IsEmpty() && !mLocal.HasUnsent();
}

bool TunnelRelay::Offer(TunnelSide& sink, uint32_t writable, Held& held, bool& moved,
                        int64_t& count) {
    if (!(mReady & writable))
        return true;
    int32_t taken = sink.Write(held.bytes.get() + held.offset, held.Left());
    if (taken < 0)
        return false;
    if (taken < held.Left())
        mReady &= ~writable;
    if (taken > 0) {
        held.offset += taken;
        count += taken;
        moved = true;
    }
    if (held.IsEmpty())
        held.Clear();
    return true;
}

int32_t TunnelRelay::Take(TunnelSide& source, uint32_t readable, Held& held) {
    if (!(mReady & readable))
        return 0;
    int32_t got = source.Read(held.bytes.get(), kBufferSize);
    if (got == 0)
        mReady &= ~readable;
    return got;
}

bool TunnelRelay::MoveUp(int64_t now) {
    bool moved = false;
    if (!mUp.IsEmpty() && !Offer(mFar, kFarWritable, mUp, moved, mMovedUp)) {
        mFarGone = true;
        mEvents |= kFarGone;
        mDropped += mUp.Left();
        mUp.Clear();
        moved = true;
    }
    if (WantsLocalRead()) {
        int32_t got = Take(mLocal, kLocalReadable, mUp);
        if (got < 0) {
            mLocalEnded = true;
            mEvents |= kLocalEnded;
            moved = true;
        } else if (got > 0) {
            moved = true;
            // With the far side gone the bytes have nowhere to go; they are read all the same,
            // so that closing the local connection later does not reset it and lose what is
            // still on its way to the local program.
            if (mFarGone)
                mDropped += got;
            else
                mUp.length = got;
        }
    }
    if (mLocalEnded && mUp.IsEmpty() && !mFarGone)
        moved = FinishUp(now) || moved;
    return moved;
}

bool TunnelRelay::FinishUp(int64_t now) {
    if (!mLingerDone) {
        if (mLingerArmed)
            return false;
        mLingerArmed = true;
        if (mLingerMs > 0) {
            mLingerDeadline = now + mLingerMs;
            return true;
        }
        mLingerDone = true;
    }
    if (!mFarHalfCloses) {
        // Nothing more can come back once the stream is closed: it ends when it sent all.
        if (mFar.HasUnsent())
            return false;
        Finish(End::kLocalEnded);
        return true;
    }
    if (mFarShut)
        return false;
    mFarShut = true;
    mFar.ShutdownWrite();
    return true;
}

bool TunnelRelay::MoveDown(int64_t now) {
    bool moved = false;
    if (!mDown.IsEmpty() && !Offer(mLocal, kLocalWritable, mDown, moved, mMovedDown)) {
        mDown.Clear();
        Finish(End::kLocalGone);
        return true;
    }
    if (WantsFarRead()) {
        int32_t got = Take(mFar, kFarReadable, mDown);
        if (got < 0) {
            mFarEnded = true;
            mEvents |= kFarEnded;
            moved = true;
        } else if (got > 0) {
            mDown.length = got;
            moved = true;
            // The far side is not silent: the linger time starts again.
            if (Lingers())
                mLingerDeadline = now + mLingerMs;
        }
    }
    if (mFarEnded && mDown.IsEmpty() && !mLocal.HasUnsent()) {
        // Everything the far side sent has been written: the local side gets its end too.
        mLocal.ShutdownWrite();
        Finish(End::kFarEnded);
        moved = true;
    }
    return moved;
}

void TunnelRelay::Finish(End end) {
    if (mEnd == End::kRunning)
        mEnd = end;
}
