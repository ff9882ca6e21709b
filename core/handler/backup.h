#pragma once
// The "backup." methods: the host opens a turn before files change
// ("backup.begin-turn"), lists the turns of the workspace's backup session
// ("backup.list-turns") and undoes every turn after a chosen one
// ("backup.rollback"). The workspace's backup manager comes from the
// services' backup map.

#include "core/handler/context.h"
#include "core/handler/method_table.h"

namespace vantorel::core::handler {

// The family: the three methods above; another name answers -1 "unknown
// backup method: {}"; without a backup map every method answers -3
// "security context not available".
Response handle_backup(Request request, const RouterContext& context);
// The methods `handle_backup` serves.
const MethodTable& backup_methods();

}  // namespace vantorel::core::handler
