/*
 * Answer takes the client's address from the peer text and asks the lockout whether this number
 * may try from it. Only when admitted does it verify the scrambled PIN against the employee's
 * hash; either way it builds the reply from the result and the configuration. CheckPin reports
 * each admitted attempt back to the lockout through a guard object, so every return path counts
 * it. A refused attempt is neither verified nor reported.
 */
#include "LoginCheck.h"

#include "CredentialHash.h"
#include "MainRegisterConfig.h"
#include "MessageMask.h"

LoginCheck::LoginCheck(const MainRegisterConfig& config, FailureLockout::Clock clock)
    : mConfig(config), mLockout(config.lockout, std::move(clock)) {
    // Malformed hashes are only logged at start; such an employee stays in the configured list.
    for (const Employee* employee : mConfig.employees)
        if (!CredentialHash::IsWellFormed(employee->pinHash.GetText()))
            Log(0, "LoginCheck: employee %s has no valid PinHash and cannot log in",
                employee->number.GetText());
}

bool LoginCheck::Answer(const ryMessage& request, const ryString& peer, ryMessage& reply) {
    const ryString& number = request.GetField("mitarbnr");
    ryString address = AddressOf(peer);
    const Employee* employee = mConfig.FindEmployee(number);
    bool pinOk = false;
    if (!mLockout.Admit(number, address))
        Log(1,
            "LoginCheck %s: employee '%s' or the address is locked after failed attempts, "
            "refused unchecked",
            peer.GetText(), MessageMask::Printable(number, 40).GetText());
    else
        pinOk = CheckPin(employee, request, address, peer);
    // employee is never null here, because CheckPin returns true only when it verified the PIN
    // against a known employee.
    bool permission = pinOk && employee->permission;
    if (pinOk)
        Log(1, "LoginCheck %s: employee %s logged in, %s", peer.GetText(), number.GetText(),
            permission ? "with permission" : "without permission");
    FillReply(request, pinOk, permission, reply);
    return permission;
}

ryString LoginCheck::AddressOf(const ryString& peer) {
    int32_t blank = peer.Find(" ");
    // The address is the peer text up to its first blank, or all of it when there is none.
    return blank < 0 ? peer : peer.Left(blank);
}

bool LoginCheck::CheckPin(const Employee* employee, const ryMessage& request,
                          const ryString& address, const ryString& peer) {
    const ryString& number = request.GetField("mitarbnr");
    // Admitted attempts must be reported, or later attempts on the number would wait for ever.
    struct Report {
        AttemptLimiter& lockout;
        const ryString& number;
        const ryString& address;
        bool ok = false;
        // The destructor runs on every way out of CheckPin, including the early refusal of a
        // plain-text PIN, so that refusal counts as a failure.
        ~Report() { ok ? lockout.Succeeded(number, address) : lockout.Failed(number, address); }
    } report{mLockout, number, address};
    ryString shown = MessageMask::Printable(number, 40);
    ryString pin = request.GetField("pin");
    if (!pin.IsScrambled()) {
        Log(1, "LoginCheck %s: PIN for employee '%s' not scrambled, refused", peer.GetText(),
            shown.GetText());
        return false;
    }
    pin.Unscramble();
    if (employee)
        report.ok = CredentialHash::Verify(pin, employee->pinHash.GetText());
    else
        CredentialHash::VerifyDummy(pin);
    if (!report.ok)
        Log(1, "LoginCheck %s: %s '%s'%s", peer.GetText(),
            employee ? "wrong PIN for employee" : "unknown employee", shown.GetText(),
            mLockout.IsLocked(number, address) ? ", now locked" : "");
    return report.ok;
}

void LoginCheck::FillReply(const ryMessage& request, bool pinOk, bool permission,
                           ryMessage& reply) const {
    reply.Clear();
    reply.SetName("login");
    reply.SetField("pinok", pinOk ? "1" : "0");
    reply.SetField("permission", permission ? "1" : "0");
    reply.SetField("inst_id", mConfig.instId.GetText());
    reply.SetField("version", mConfig.version.GetText());
    // The administration program's credentials go only to an employee who may start it.
    const char* const empty = "";
    // Without permission the credential fields are sent empty rather than left out.
    reply.SetField("user", permission ? mConfig.user.GetText() : empty);
    reply.SetField("passwd", permission ? mConfig.passwd.GetText() : empty);
    reply.SetField("server", permission ? mConfig.server.GetText() : empty);
    reply.SetField("database", permission ? mConfig.database.GetText() : empty);
    reply.SetField("type", permission ? mConfig.type.GetText() : empty);
    reply.SetField("mitarbnr", request.GetField("mitarbnr").GetText());
    const ryString& instName =
        mConfig.instName.IsEmpty() ? request.GetField("instname") : mConfig.instName;
    reply.SetField("instname", instName.GetText());
}
