// Decoders of the kubectl JSON into the shapes of model/k8s_shapes.h.
// Everything else in the JSON is ignored; keys match without regard to letter
// case; a missing list reads as empty, a text as empty, a number as 0 and an
// optional object as absent.
#pragma once

#include "exec/json_read.h"
#include "model/k8s_shapes.h"

namespace pelorin {

/// Decoders for unmarshalJSONLogged: fill the shape from the root value and
/// record type errors in `fill` (a wrongly typed field stays empty).
void decodeNodeList(const JsonValue& root, JsonFill& fill, K8sNodeList& out);
void decodeNodeSummary(const JsonValue& root, JsonFill& fill, K8sNodeSummary& out);
void decodePodList(const JsonValue& root, JsonFill& fill, K8sPodList& out);
void decodeEventList(const JsonValue& root, JsonFill& fill, K8sEventList& out);

/// The object keys that the pod-list decoder reads, as a tree, so that a
/// reader can skip everything else of a large listing before building it.
const JsonKeepTree& podListKeys();
/// The same for the node listing and the stats summary.
const JsonKeepTree& nodeListKeys();
const JsonKeepTree& nodeSummaryKeys();
const JsonKeepTree& eventListKeys();

}  // namespace pelorin
