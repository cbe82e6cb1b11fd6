// The kernel's own texts reach the user in the tool's words: no heap addresses, no class or
// routine names of the kernel, the kind of a known exception said plainly.
#include <string>
#include <vector>

#include "CadTestSupport.h"
#include "KELFeaCadKernel.h"

namespace {

class CadKernelWords : public CadTest {};

TEST_F(CadKernelWords, KernelTextsInTheToolsWords) {
  struct Case {
    std::string text;
    std::string kind;
    std::string words;
  };
  const std::vector<Case> cases = {
      // A plain message passes as it is, white space folded.
      {"kernel  stop\n", "Standard_Failure", "kernel stop"},
      {"Line 12: Incorrect syntax: unexpected ';', expecting ')' or ','", "",
       "Line 12: Incorrect syntax: unexpected ';', expecting ')' or ','"},
      // The kind in words, the routine's name dropped, the message kept.
      {"gp_Dir() - input vector has zero norm", "Standard_ConstructionError",
       "a shape could not be built (input vector has zero norm)"},
      {"BRep_API: command not done", "StdFail_NotDone",
       "an operation of the kernel did not complete (command not done)"},
      {"", "Standard_OutOfRange", "a value was out of range"},
      {"Standard_NullObject", "Standard_NullObject", "an object the kernel needed is missing"},
      // Heap addresses go, with the word that led to them.
      {"Standard_DomainError: bad handle at 0x55d4c3a2b0e0", "",
       "a value was outside what an operation accepts (bad handle)"},
      {"entity (0x7ffc1a2b3c4d) has no geometry", "", "entity has no geometry"},
      {"object @ 0X55D4C3A2B0E0, curve [0x1f] is null", "Standard_Failure", "object curve is null"},
      // A kind named in the text counts when the caller knows none; the caller's wins.
      {"Standard_TypeMismatch: not a face", "", "an object was of the wrong type (not a face)"},
      {"Standard_TypeMismatch: not a face", "Standard_RangeError",
       "a value was out of range (not a face)"},
      // A kernel name inside the sentence is part of what it says; an unknown kind adds nothing.
      {"cannot make Geom_Plane here", "Foo_Unknown", "cannot make Geom_Plane here"},
      // Separators the message ends with go, with or without a kind.
      {"input vector has zero norm :", "Standard_ConstructionError",
       "a shape could not be built (input vector has zero norm)"},
      {"entity has no geometry;,-", "", "entity has no geometry"},
      // Nothing left: still words, never an empty reason.
      {"0x55d4c3a2b0e0", "", "a failure the kernel did not explain"},
      {"   ", "Standard_Failure", "a failure the kernel did not explain"},
      // "0x" without digits and hexadecimal-looking words are not addresses.
      {"value 0x out of face", "", "value 0x out of face"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KELFeaCadKernelWords(c.text, c.kind), c.words) << c.text << " / " << c.kind;
  }
}

}  // namespace
