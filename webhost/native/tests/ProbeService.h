#pragma once
// A service object for driving the host core without an add-in: its methods exercise
// replies, errors, callbacks, long messages, value conversion and writers on other threads.
#include "ScriptableClass.h"

namespace webhost {

class ProbeService : public ScriptableClass<ProbeService> {
public:
    ProbeService();
    bool methodsProc(int mode, const std::string& name, Json::Value& params, Json::Value& result) override;

private:
    void echo(Json::Value& params, Json::Value& result);
    void repeat(Json::Value& params, Json::Value& result);
    void fail(Json::Value& params, Json::Value& result);
    void failOther(Json::Value& params, Json::Value& result);
    void announce(Json::Value& params, Json::Value& result);
    void roundTrip(Json::Value& params, Json::Value& result);
    void binary(Json::Value& params, Json::Value& result);
    void byRef(Json::Value& params, Json::Value& result);
    void storm(Json::Value& params, Json::Value& result);
    void spawn(Json::Value& params, Json::Value& result);
};

} // namespace webhost
