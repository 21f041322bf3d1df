// LuaStack_c: a one-pointer view of a Lua state through which every Lua C
// function of the game reads its arguments and pushes its results, and
// through which native code pushes the arguments of a call into Lua.
//
// Every number crossing this layer is a 4-byte float, as the game's scripts
// were written for: integers are pushed through float (exact up to 2^24 in
// magnitude, the nearest float beyond), reads answer float. Scripts' own
// arithmetic runs in the library's doubles. Where a C function turns a Lua
// number into an integer it uses one of the two conversions below.
//
// (Other places name GetScriptLocation "GetScriptPosition".)
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

// "Rounded": to the nearest integer, ties to even. "Truncated": toward zero.
// Both saturate to the signed 32-bit range; NaN gives 0.
std::int32_t LuaRoundToInt(float value);
std::int32_t LuaTruncToInt(float value);
// A Lua number as the binding's float: values beyond the float range become
// infinities rather than undefined conversions.
float LuaToFloat(double value);

class LuaStack_c {
public:
    // Binds the state and asks it for 20 free slots (the answer is ignored).
    explicit LuaStack_c(lua_State* state);

    lua_State* GetState() const { return m_pLuaVM; }

    int GetTop() const;
    bool CheckStack(int count) const;

    bool IsBoolean(int index) const;
    // A number or a string convertible to one.
    bool IsNumber(int index) const;
    // Only a string: a number does not count.
    bool IsString(int index) const;
    bool IsLightUserdata(int index) const;
    // "no value" beyond the top.
    const char* TypeName(int index) const;

    // The reads test the value first; a failed test is reported with
    // GAchtung ("<test>\nFile: <script location>") and the read goes on with
    // what Lua gives: false for nil and false (true otherwise), 0 for a
    // non-number, null for a value that is neither string nor number.
    bool GetBoolean(int index) const;
    float GetNumber(int index) const;
    // A number is converted to its text in place.
    const char* GetString(int index) const;
    std::size_t GetStringLength(int index) const;
    // Identity of a table, function, thread or userdata; null otherwise.
    const void* ToPointer(int index) const;
    // "<source without its first character>, line: <n>" of the Lua function
    // that called the running C function, or an empty text. Returns buffer.
    const char* GetScriptLocation(char* buffer, std::size_t size) const;

    void PushNil() const;
    void PushBoolean(bool value) const;
    void PushNumber(float value) const;
    // Through float: 16777217 arrives as 16777216.
    void PushInteger(std::int32_t value) const;
    // By the unsigned magnitude: values of 2^31 and above stay positive.
    void PushUnsigned(std::uint32_t value) const;
    // A null text pushes nil.
    void PushString(const char* text) const;
    // Pushes the global; true when it is a function (left on the stack),
    // otherwise pops it and answers false.
    bool GetGlobalFunction(const char* name) const;
    void* NewUserdata(std::size_t size) const;

private:
    lua_State* m_pLuaVM;
};

static_assert(sizeof(LuaStack_c) == sizeof(void*), "LuaStack_c is one pointer, held as a local everywhere");
