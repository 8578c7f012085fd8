// quorvalinth_fake_im: the input method's side of the named objects in a
// process of its own, driven line by line from standard input. Every command
// is answered with exactly one line.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "InputMethodSide.h"
#include "SectionLayout.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using Platform::OffsetStateSequence;
using Platform::SectionSize;

// The whole string must be a number of type T. from_chars takes no leading whitespace or '+', and
// the stop == end check rejects trailing text. So "12x" and "" give false, and a value too big for
// T fails with an out-of-range error.
template <typename T> bool parseNumber(const std::string& text, T& value)
{
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc {} && stop == end;
}

#ifndef _WIN32
// The file behind a Linux object; a Windows object has no file to cut.
std::string objectPath(const std::string& object)
{
    // When XDG_RUNTIME_DIR is unset, the path is taken from the filesystem root. "event" names the
    // event's file, and any other word, "section" included, names the section's file.
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    return std::string(folder != nullptr ? folder : "")
        + (object == "event" ? "/Quorvalinth_StateChangedEvent_v1" : "/Quorvalinth_SharedConfig_v1");
}
#endif

// Keeps offsets below SectionSize, so getbyte and setbyte never touch bytes outside the mapped
// section.
bool parseOffset(const std::string& text, std::size_t& offset)
{
    return parseNumber(text, offset) && offset < SectionSize;
}

// Reads the counter word with a sequentially consistent atomic load, so "inc" reports a value that
// no concurrent increment has half-written.
std::uint32_t loadWord(const std::uint8_t* bytes)
{
    return __atomic_load_n(
        reinterpret_cast<const std::uint32_t*>(bytes + OffsetStateSequence), __ATOMIC_SEQ_CST);
}

// Replies to one line at a time. section_ and event_ last across lines, so "hold" must come before
// any section command, and "event" before "wait" or "signalled".
class FakeInputMethod {
public:
    std::string answer(const std::string& line)
    {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            return "error";
        const auto& command = w[0];
        if (command == "hold" && w.size() == 1) {
            // A second hold keeps the section already held and answers "ok" again.
            if (!section_)
                section_ = Platform::HeldSection::createOrOpen();
            return section_ ? "ok" : "error";
        }
        if (command == "release" && w.size() == 1) {
            section_.reset();
            return "ok";
        }
        if (command == "event" && w.size() == 2 && (w[1] == "manual" || w[1] == "auto")) {
            // The old event is released before the new one is made, so at most one is held. If
            // creation fails, event_ stays empty, and later "wait" and "signalled" fall through to
            // "error".
            event_.reset();
            event_ = Platform::OwnedEvent::create(
                w[1] == "manual" ? Platform::EventReset::Manual : Platform::EventReset::Automatic);
            return event_ ? "ok" : "error";
        }
        // With no event, this check is skipped and the line falls through to the section commands,
        // which answer "error".
        if (command == "wait" && w.size() == 2 && event_) {
            unsigned milliseconds = 0;
            if (!parseNumber(w[1], milliseconds))
                return "error";
            return event_->wait(milliseconds) ? "signalled" : "timeout";
        }
        if (command == "signalled" && w.size() == 1 && event_)
            return event_->isSignalled() ? "yes" : "no";
#ifndef _WIN32
        // A careless or hostile process of the same user: changes the size of
        // an object's file behind every holder's back.
        if (command == "resize" && w.size() == 3 && (w[1] == "section" || w[1] == "event")) {
            off_t size = 0;
            if (!parseNumber(w[2], size))
                return "error";
            // Truncates by path, so every process that maps the object's file sees its size change
            // at once.
            return ::truncate(objectPath(w[1]).c_str(), size) == 0 ? "ok" : "error";
        }
        // Cuts the section to 0 bytes and writes it whole again, over and over;
        // with "hole", grows it again to the section's size without writing it.
        if (command == "churn" && (w.size() == 2 || (w.size() == 3 && w[2] == "hole"))) {
            unsigned count = 0;
            if (!parseNumber(w[1], count))
                return "error";
            const bool hole = w.size() == 3;
            const int file = ::open(objectPath("section").c_str(), O_WRONLY | O_CLOEXEC);
            if (file < 0)
                return "error";
            const char zeros[SectionSize] = {};
            // Each round cuts the file to 0 bytes. It then either writes SectionSize zero bytes at
            // offset 0, or with "hole" only extends the file back to that size. The first failing
            // call ends the rounds early.
            for (unsigned i = 0; i < count; ++i) {
                if (::ftruncate(file, 0) != 0)
                    break;
                if (hole ? ::ftruncate(file, sizeof zeros) != 0
                         : ::pwrite(file, zeros, sizeof zeros, 0) != sizeof zeros)
                    break;
            }
            ::close(file);
            return "ok";
        }
#endif
        if (command == "quit" && w.size() == 1) {
            quit_ = true;
            return "bye";
        }
        // Any other command needs a held section; without one the answer is "error".
        return section_ ? answerSection(w) : "error";
    }

    bool quit() const
    {
        return quit_;
    }

private:
    std::string answerSection(const std::vector<std::string>& w)
    {
        // This view is shared with every other holder of the section, so setbyte is seen by them
        // at once.
        auto* bytes = section_->bytes();
        const auto& command = w[0];
        std::size_t offset = 0;
        if (command == "setbyte" && w.size() == 3 && parseOffset(w[1], offset)) {
            unsigned value = 0;
            if (!parseNumber(w[2], value) || value > 255)
                return "error";
            bytes[offset] = static_cast<std::uint8_t>(value);
            return "ok";
        }
        if (command == "getbyte" && w.size() == 2 && parseOffset(w[1], offset))
            return std::to_string(bytes[offset]);
        if (command == "inc" && w.size() == 1) {
            section_->incrementCounter();
            // Answers with the counter's value after this increment, which is larger than one more
            // than before if another process counted meanwhile.
            return std::to_string(loadWord(bytes));
        }
        if (command == "counter" && w.size() == 1)
            return std::to_string(section_->counter());
        if (command == "setcounter" && w.size() == 2) {
            std::uint32_t value = 0;
            if (!parseNumber(w[1], value))
                return "error";
            *reinterpret_cast<volatile std::uint32_t*>(bytes + OffsetStateSequence)
                = value; // a plain store, as a careless writer would
            return "ok";
        }
        // The answer has two lowercase hex digits per byte, byte 0 first, 2 * SectionSize
        // characters in all.
        if (command == "bytes" && w.size() == 1) {
            static constexpr char digits[] = "0123456789abcdef";
            std::string hex;
            for (std::size_t i = 0; i < SectionSize; ++i) {
                hex += digits[bytes[i] >> 4];
                hex += digits[bytes[i] & 15];
            }
            return hex;
        }
        if (command == "incloop" && w.size() == 2) {
            unsigned count = 0;
            if (!parseNumber(w[1], count))
                return "error";
            // Gives no reply until all count increments are done, so another process can run
            // during the loop and check that none is lost.
            for (unsigned i = 0; i < count; ++i)
                section_->incrementCounter();
            return "ok";
        }
        return "error";
    }

    std::unique_ptr<Platform::HeldSection> section_;
    std::unique_ptr<Platform::OwnedEvent> event_;
    // Set by "quit"; main checks it before reading the next line, after "bye" has already been
    // sent.
    bool quit_ = false;
};

} // namespace

int main()
{
    FakeInputMethod im;
    // The loop ends on "quit" or when standard input ends.
    for (std::string line; !im.quit() && std::getline(std::cin, line);) {
        // Drops a trailing carriage return, so a line sent with CRLF parses the same as one sent
        // with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::cout << im.answer(line) << std::endl; // flushed: the other side waits for it
    }
    return 0;
}
