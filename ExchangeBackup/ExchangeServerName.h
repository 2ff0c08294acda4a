// The name under which the task addresses the Exchange server.
#pragma once

#include <string>

// The cluster's virtual server name when this node owns Exchange, else the
// computer's NetBIOS name; false when neither can be learnt.
bool QueryExchangeServerName(std::u16string* name);
