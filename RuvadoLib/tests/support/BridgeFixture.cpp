/*
 * Gives the test plugin's shared count of initializations its storage, starting from zero.
 */
#include "BridgeFixture.h"

namespace ruvado_test {
std::atomic<int> EchoPlugin::initializeCount{0};
}
