#pragma once
// The scripted HTTP server under its first name, for tests written before it
// served more than model providers. New tests use testing/scripted_http_server.h.

#include "testing/scripted_http_server.h"

namespace vantorel::testing {

using FakeProviderServer = ScriptedHttpServer;

}  // namespace vantorel::testing
