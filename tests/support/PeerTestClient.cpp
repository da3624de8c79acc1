/*
 * Acts as a test client talking to a peer over one connection opened in the constructor.
 * LoginRequest and ChecksumOf build request content without a connection. Exchange writes one
 * message and reads one reply, each ended by a form feed. Download uses Exchange for the first
 * reply and then reads the announced block messages on the same socket.
 */
#include "PeerTestClient.h"

#include "ryChecksum.h"

PeerTestClient::PeerTestClient(int port, const std::string& fingerprint)
    : mSocket("127.0.0.1", port) {
    // An empty fingerprint means plain TCP; otherwise TLS with that fingerprint is set up before
    // Open.
    if (!fingerprint.empty())
        mSocket.UseSSL(fingerprint.c_str(), nullptr);
    mSocket.Open(0);
}

ryMessage PeerTestClient::LoginRequest(const char* number, const char* pin, bool scramble) {
    ryString pinText(pin);
    // Scrambling happens in place on the copy; pass scramble = false to send the PIN as typed.
    if (scramble)
        pinText.Scramble(true);
    ryMessage request(ryString("login"));
    request.SetField("masterserver", "127.0.0.1");
    request.SetField("masterport", "1799");
    request.SetField("mitarbnr", number);
    request.SetField("pin", pinText.GetText());
    request.SetField("instname", "");
    return request;
}

std::string PeerTestClient::ChecksumOf(const std::string& content) {
    // The result is sent as the "csum" field of a Download request for a local copy with this
    // content.
    ryChecksum checksum(16);
    checksum.Add(content.data(), int32_t(content.size()));
    ryString text;
    checksum.GetBase64(text);
    return text.GetText();
}

bool PeerTestClient::Exchange(const ryMessage& request, ryMessage& reply) {
    mSocket.WriteMessage(request, "\f");
    // Cleared first so a failed read does not leave fields from an earlier reply.
    reply.Clear();
    return mSocket.ReadMessage(reply, "\f", kPatienceMs);
}

bool PeerTestClient::Login(const char* number, const char* pin, ryMessage& reply) {
    return Exchange(LoginRequest(number, pin), reply);
}

bool PeerTestClient::Download(const char* name, const std::string& csum, ryMessage& first,
                              std::string& content) {
    ryMessage request(ryString("file"));
    request.SetField("os", "Mac32");
    request.SetField("name", name);
    request.SetField("keepalive", "1");
    request.SetField("csum", csum.c_str());
    content.clear();
    if (!Exchange(request, first))
        return false;
    // The first reply announces how many block messages follow; with zero blocks the call returns
    // true with empty content.
    int blocks = first.GetField("blocks").ToInt();
    for (int i = 0; i < blocks; ++i) {
        ryMessage block;
        if (!mSocket.ReadMessage(block, "\f", kPatienceMs) || !block.HasField("block"))
            return false;
        ryString bytes;
        bytes.DecodeBase64(block.GetField("block").GetText());
        // Appends by length rather than as a C string, so decoded bytes containing NUL are kept.
        content.append(bytes.GetText(), size_t(bytes.GetLength()));
    }
    return true;
}
