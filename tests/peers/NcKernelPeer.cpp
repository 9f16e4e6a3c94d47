/*
 * Runs nckernel as a child process and drives it over its standard input and output, one control
 * line for one answer line. The constructor starts it and waits for READY. Requests then go
 * through command(), or through send() followed later by answerLine(). Answers carry no tag and
 * are matched by order alone, so each sent line needs its answer read before the next command. The
 * journal is a separate file: journalLines() rereads it at will, while waitLine() asks the kernel
 * itself and uses up the line it finds.
 */
#include "peers/NcKernelPeer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace KwKestoTest {

namespace {

constexpr int KERNEL_READY_TIMEOUT_MS = 10000;
constexpr int KERNEL_STOP_TIMEOUT_MS = 5000;
constexpr int ANSWER_MARGIN_MS = 5000;
constexpr int NO_PORT = 6; // the router's answer for a port nobody owns

} // namespace

NcKernelProcess::NcKernelProcess(const std::string& routerSocket, const std::vector<std::string>& extraArgs) {
    journalPath_ = dir_.file("journal");
    std::vector<std::string> args = {"--router", routerSocket, "--journal", journalPath_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = spawn(NCKERNEL_BINARY, args, input_, output_, dir_.file("stderr"));
    // A failed start leaves ready_ false and pid_ negative, so the destructor has no process to
    // stop.
    if (pid_ < 0)
        return;
    signal(SIGPIPE, SIG_IGN); // a kernel that ended must not end the test with it
    ready_ = readLine(output_, pending_, KERNEL_READY_TIMEOUT_MS) == "READY";
}

NcKernelProcess::~NcKernelProcess() {
    if (pid_ >= 0) {
        int code = -1;
        // An answer still unread from an earlier send() would be taken here in place of "OK quit",
        // and the stop would fall through to terminate(). The same happens after closeInput().
        if (input_ >= 0 && command("quit", KERNEL_STOP_TIMEOUT_MS) == "OK quit")
            code = waitFor(pid_, KERNEL_STOP_TIMEOUT_MS);
        if (code >= 0)
            pid_ = -1;
        else
            code = terminate();
        // ADD_FAILURE records the failure without leaving the destructor, so the descriptors below
        // are still closed.
        if (code != 0)
            ADD_FAILURE() << "nckernel ended with " << code << ":\n" << errorText();
    }
    if (input_ >= 0)
        close(input_);
    if (output_ >= 0)
        close(output_);
}

std::string NcKernelProcess::command(const std::string& line, int timeoutMs) {
    return send(line) ? answerLine(timeoutMs) : "";
}

bool NcKernelProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    // A short write counts as failure, and command() then returns "" without waiting for an
    // answer.
    return input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string NcKernelProcess::answerLine(int timeoutMs) { return readLine(output_, pending_, timeoutMs); }

std::string NcKernelProcess::waitLine(const std::string& pattern, int timeoutMs) {
    // The kernel gets timeoutMs and this side waits 5 s longer, 10000 ms for the default 5000, so
    // that its "ERR timeout" is read here and not as the answer to the next command.
    const std::string answer =
        command("wait " + pattern + " " + std::to_string(timeoutMs), timeoutMs + ANSWER_MARGIN_MS);
    return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : "";
}

NcKernelProcess::Answer NcKernelProcess::requestAnswer(const std::string& line) {
    Answer answer;
    const std::string reply = command(line);
    if (reply.rfind("OK ", 0) != 0)
        return answer;
    answer.answered = true;
    // The result is parsed as decimal: "OK result=0 data=05000000" gives result 0 and the bytes 5,
    // 0, 0, 0.
    answer.result = static_cast<uint32_t>(std::stoul(journalField(reply, "result")));
    answer.data = kernelBytes(journalField(reply, "data"));
    return answer;
}

NcKernelProcess::Answer NcKernelProcess::read(uint32_t group, uint32_t offset, uint32_t length) {
    return requestAnswer("read " + std::to_string(group) + " " + std::to_string(offset) + " " +
                         std::to_string(length));
}

NcKernelProcess::Answer NcKernelProcess::write(uint32_t group, uint32_t offset, const std::vector<uint8_t>& data) {
    // "-" stands for empty data, so the line keeps its last field.
    return requestAnswer("write " + std::to_string(group) + " " + std::to_string(offset) + " " +
                         (data.empty() ? "-" : kernelHex(data)));
}

NcKernelProcess::Answer NcKernelProcess::readWrite(uint32_t group, uint32_t offset, uint32_t readLength,
                                                   const std::vector<uint8_t>& data) {
    return requestAnswer("readwrite " + std::to_string(group) + " " + std::to_string(offset) + " " +
                         std::to_string(readLength) + " " + (data.empty() ? "-" : kernelHex(data)));
}

int NcKernelProcess::discover(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -1;
        if (command("discover") != "OK")
            return -1;
        // The invoke id ties the answer to the frame just sent. The blank that ends the next
        // pattern keeps invoke=1 from matching invoke=12.
        const std::string invoke = journalField(waitLine("^SENT cmd=0x401e "), "invoke");
        const std::string answer = waitLine("^ANSWER cmd=0x401e invoke=" + invoke + " ", int(left.count()));
        if (answer.empty())
            return -1;
        const int error = std::stoi(journalField(answer, "error"));
        // Any other code ends the loop, 0 as well as a refusal by the interpreter such as 0x4000;
        // only a missing port is worth another frame.
        if (error != NO_PORT)
            return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the interpreter's port is not open yet
    }
}

std::vector<std::string> NcKernelProcess::journalLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::istringstream text(journal());
    for (std::string line; std::getline(text, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

std::vector<std::string> NcKernelProcess::journalLinesWait(const std::string& prefix, size_t count,
                                                           int timeoutMs) const {
    std::vector<std::string> lines;
    // The outcome is not checked, because lines keeps what the last poll read, whether or not
    // count was reached.
    eventually(
        [&] {
            lines = journalLines(prefix);
            return lines.size() >= count;
        },
        timeoutMs);
    return lines;
}

// The qualified name is needed: inside the class, plain terminate would find this member and not
// the namespace function.
int NcKernelProcess::terminate() { return KwKestoTest::terminate(pid_, KERNEL_STOP_TIMEOUT_MS); }

bool NcKernelProcess::running() { return KwKestoTest::running(pid_); }

void NcKernelProcess::closeInput() {
    if (input_ >= 0)
        close(input_);
    // The -1 makes send() fail and keeps the destructor from closing the descriptor a second time.
    input_ = -1;
}

std::string journalField(const std::string& line, const std::string& key) {
    const std::string token = key + "=";
    for (size_t at = line.find(token); at != std::string::npos; at = line.find(token, at + 1)) {
        // A hit counts only at the line's start or after a blank. Looking for "x" in "cp1x=-1.25
        // x=10" skips the hit inside cp1x and returns "10".
        if (at != 0 && line[at - 1] != ' ')
            continue;
        const size_t begin = at + token.size();
        const size_t end = line.find(' ', begin);
        return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    return "";
}

std::string kernelHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two digits and the terminating null.
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

std::vector<uint8_t> kernelBytes(const std::string& hex) {
    std::vector<uint8_t> out;
    // An odd last digit is ignored, and empty text gives no bytes; writing the bound as i + 1
    // avoids subtracting from a size of 0.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace KwKestoTest
