#pragma once
// Whether a hub answers discovery queries: a hub started as a standby stays
// silent while its watch sees another hub answer, and takes over once two
// cycles in a row have seen none. Fed with each watch cycle's result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

// Dotted-decimal IPv4 ("10.0.0.1") as a number, for ordering; nothing for any other text.
std::optional<std::uint32_t> parseIpv4(std::string_view text);

class StandbyRole {
public:
    enum class Role { Active, Standby };
    // Quiet cycles a standby waits before it answers.
    static constexpr int QuietCyclesToTakeOver = 2;

    // `standby` false: a plain hub, active for good.
    explicit StandbyRole(bool standby) : standby_(standby), role_(standby ? Role::Standby : Role::Active) {}

    // One watch cycle: `answered` are the addresses that replied to the last
    // query (own replies included), `own` the hub's own IPv4 addresses, whose
    // replies are the hub itself. Returns true when the role changed.
    bool cycle(const std::vector<std::string>& answered, const std::vector<std::string>& own);

    Role role() const { return role_; }
    bool answers() const { return role_ == Role::Active; }
    bool standbyMode() const { return standby_; }
    // "active" or "standby".
    const char* name() const { return role_ == Role::Active ? "active" : "standby"; }

private:
    bool standby_;
    Role role_;
    int quietCycles_ = 0;
};

}  // namespace velmaro
