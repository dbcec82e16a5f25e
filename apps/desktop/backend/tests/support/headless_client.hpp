#pragma once

#include "support/child_process.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vextral::desktop::testing {

// Drives vextral_headless (path from VEXTRAL_HEADLESS_PATH) for integration tests: start it with
// a HOME and any other variables, send requests, read answers by id; events met on the way are
// kept in `events()` in arrival order.
//
//   HeadlessClient driver({{"HOME", home.string()}});
//   auto answer = driver.call("get_startup_warnings");   // {"id":1,"ok":true,"value":[]}
class HeadlessClient {
public:
    // The driver's log lines go to `log_file` when given, else to the test's standard error.
    // `arguments` go to vextral_headless after its program path.
    // `program` replaces the built driver, for tests that need a copy beside other programs.
    explicit HeadlessClient(std::map<std::string, std::string> environment,
                            const std::optional<std::filesystem::path>& log_file = std::nullopt,
                            const std::vector<std::string>& arguments = {},
                            const std::filesystem::path& program = VEXTRAL_HEADLESS_PATH)
        : process_(program, arguments, environment, log_file) {}

    [[nodiscard]] bool started() const { return process_.started(); }

    // Sends one request with a fresh numeric id and returns its answer line, or null on timeout.
    nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const int id = ++last_id_;
        process_.write_line(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
        return answer_for(id, timeout);
    }

    // Sends one request without waiting; `answer` collects it later.
    int send(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        const int id = ++last_id_;
        process_.write_line(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
        return id;
    }

    // The answer line of a request sent with `send`, or null on timeout.
    nlohmann::json answer(int id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return answer_for(id, timeout);
    }

    // Sends a raw line (to test malformed requests).
    void send_raw(const std::string& line) { process_.write_line(line); }

    // The next output line that is not an event, or null.
    nlohmann::json next_answer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        while (auto line = process_.read_line(timeout)) {
            auto parsed = nlohmann::json::parse(*line, nullptr, false);
            if (parsed.is_object() && parsed.contains("event")) {
                events_.push_back(parsed);
                continue;
            }
            return parsed;
        }
        return nullptr;
    }

    // Waits for an event of that name, or null.
    nlohmann::json wait_for_event(const std::string& name,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (;;) {
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if ((*it)["event"] == name) {
                    auto found = *it;
                    events_.erase(it);
                    return found;
                }
            }
            auto line = process_.read_line(timeout);
            if (!line) {
                return nullptr;
            }
            auto parsed = nlohmann::json::parse(*line, nullptr, false);
            if (parsed.is_object() && parsed.contains("event")) {
                events_.push_back(parsed);
            } else {
                pending_answers_.push_back(parsed);
            }
        }
    }

    [[nodiscard]] const std::vector<nlohmann::json>& events() const { return events_; }

    // Ends the input and waits for the exit status.
    int finish() {
        process_.close_input();
        return process_.wait();
    }

    ChildProcess& process() { return process_; }

private:
    nlohmann::json answer_for(int id, std::chrono::milliseconds timeout) {
        for (auto it = pending_answers_.begin(); it != pending_answers_.end(); ++it) {
            if ((*it).value("id", -1) == id) {
                auto found = *it;
                pending_answers_.erase(it);
                return found;
            }
        }
        for (;;) {
            auto answer = next_answer(timeout);
            if (answer.is_null()) {
                return nullptr;
            }
            if (answer.is_object() && answer.value("id", -1) == id) {
                return answer;
            }
            pending_answers_.push_back(answer);
        }
    }

    ChildProcess process_;
    int last_id_ = 0;
    std::vector<nlohmann::json> events_;
    std::vector<nlohmann::json> pending_answers_;
};

} // namespace vextral::desktop::testing
