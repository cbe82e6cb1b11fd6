// What kelfea solve -o writes: the solved mesh as a VTK XML unstructured grid with the fields of
// one step at its points, for a viewer such as ParaView.
#pragma once

#include <string>

#include "KELFeaCcxDeck.h"
#include "KELFeaCcxResults.h"

// Writes iFrd's nodes and elements with step iStep's fields to iPath through the safe writer: a
// write that fails leaves the file as it was. Point data: `displacement` (3 components),
// `stress` (6: xx, yy, zz, xy, yz, zx), `vonMises`, `node` (the deck's node number); cell data:
// `element` (the deck's element number) and `part` (from 1, in the order of the report's parts;
// 0 for an element of no part). A field the step did not write is left out. False with the
// reason in oError.
bool KELFeaSaveResultsGrid(const std::string& iPath, const KELFeaDeck& iDeck,
                           const KELFeaCcxFrd& iFrd, int iStep, std::string& oError);
