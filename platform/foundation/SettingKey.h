#pragma once
// A user-defaults key named once, with the value a read gets while the key is
// not stored. Each layer lists its keys in one header (SettingsKeys.h); the
// typed reads of UserDefaults taking a SettingKey answer with that value, so a
// key's default is written in one place.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace hv {

class SettingKey {
public:
    enum class Kind { None, Bool, Integer, Double, Text, Made };

    // A key with no default: reads answer as for an absent key (false, 0, "").
    constexpr explicit SettingKey(const char* text) : mText(text) {}
    constexpr SettingKey(const char* text, bool value) : mText(text), mKind(Kind::Bool), mBool(value) {}
    constexpr SettingKey(const char* text, int value) : mText(text), mKind(Kind::Integer), mInteger(value) {}
    constexpr SettingKey(const char* text, double value) : mText(text), mKind(Kind::Double), mDouble(value) {}
    constexpr SettingKey(const char* text, const char* value) : mText(text), mKind(Kind::Text), mString(value) {}
    // A default that is not a plain number or text (a colour's data, a list).
    constexpr SettingKey(const char* text, Value (*make)()) : mText(text), mKind(Kind::Made), mMake(make) {}

    // The key as stored in the settings file.
    constexpr const char* text() const { return mText; }
    operator std::string() const { return mText; }
    Kind kind() const { return mKind; }

    // The value a read gets while the key is not stored; null when it has none.
    Value defaultValue() const {
        switch (mKind) {
        case Kind::Bool:
            return mBool;
        case Kind::Integer:
            return mInteger;
        case Kind::Double:
            return mDouble;
        case Kind::Text:
            return mString;
        case Kind::Made:
            return mMake();
        case Kind::None:
            break;
        }
        return nullptr;
    }

    friend bool operator==(const SettingKey& a, const SettingKey& b) { return std::string_view(a.mText) == b.mText; }
    friend bool operator==(const SettingKey& a, const std::string& b) { return b == a.mText; }

private:
    const char* mText;
    Kind mKind = Kind::None;
    bool mBool = false;
    std::int64_t mInteger = 0;
    double mDouble = 0;
    const char* mString = nullptr;
    Value (*mMake)() = nullptr;
};

}  // namespace hv
