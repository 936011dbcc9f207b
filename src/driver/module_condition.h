// What the module holds at an ending that may have left it incomplete, told
// on standard error for the person at the computer.
#pragma once

// The condition line; kitChanged adds that the kit file changed between its
// reading and the verdict, so the update must be run with the finished file.
void TellModuleCondition(bool kitChanged = false);
