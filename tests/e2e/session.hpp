#pragma once
// A running Kestrane with its test home and the listener its pages report to.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrane_run.hpp"
#include "page_listener.hpp"

namespace kestrane::e2e {

struct Session {
    TestHome home;
    PageListener pages;
    std::filesystem::path package;
    std::optional<KestraneRun> run;

    // Starts the program on a package whose pages carry the agent and extra_body, and waits
    // until its first page has announced itself.
    void start(const std::vector<std::string>& arguments = {}, const std::string& extra_body = "") {
        package = home.write_package(pages.agent_script() + extra_body);
        std::vector<std::string> all = {"--pak", package.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        run.emplace(home, RunOptions(all));
        started = pages.wait_for_page("/desktop/").has_value();
    }

    // eval() whose result is JSON.
    [[nodiscard]] nlohmann::json eval_json(const std::string& body) {
        auto text = pages.eval(body);
        if (!text) return nullptr;
        return nlohmann::json::parse(*text, nullptr, false);
    }

    bool started = false;
};

// A script body that clicks a link to url, as a user would.
inline std::string click_link(const std::string& url) {
    return "{ const a = document.createElement('a'); a.href = '" + url +
           "'; document.body.append(a); a.click(); }";
}

}  // namespace kestrane::e2e
