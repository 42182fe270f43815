/*
 * Turns the parsed kubectl JSON of node lists, node stats summaries, pod lists and event lists
 * into the record shapes. Each decoder walks down from the root through jsonObject, jsonArray and
 * the scalar readers, and all of them record wrong types in the one shared JsonFill. An element
 * decoder hands back a default record for a non-object element, and reports a type error unless
 * that element is null. The keep trees repeat exactly the keys the decoders read, so a key added
 * to a decoder must also go into its tree, or it would be dropped before decoding.
 */
#include "discovery/k8s_decode.h"

namespace pelorin {

namespace {

// Reads the object member `key` into a fresh optional record, or leaves it absent.
template <class T, class Fill>
void optionalObject(const JsonValue& obj, std::string_view key, JsonFill& fill,
                    std::optional<T>& out, Fill fillFields) {
  // A missing or non-object member leaves `out` untouched, so callers pass a record whose optional
  // is still absent.
  const JsonValue* v = jsonObject(obj, key, fill);
  if (!v) return;
  // Assigned rather than emplaced: clang 14 wrongly takes the nested records
  // as not default-constructible for optional::emplace().
  out = T{};
  // A present but empty object, such as "emptyDir": {}, still gives a present optional with
  // default fields.
  fillFields(*v, *out);
}

K8sEnvVar decodeEnvVar(const JsonValue& v, JsonFill& fill) {
  K8sEnvVar e;
  // Every element decoder starts this way, so an array entry of the wrong type still adds one
  // empty record, and a null entry adds one silently.
  if (!v.IsObject()) {
    if (!v.IsNull()) fill.typeError("env", "object");
    return e;
  }
  jsonString(v, "name", e.Name, fill);
  jsonString(v, "value", e.Value, fill);
  return e;
}

K8sVolumeMount decodeVolumeMount(const JsonValue& v, JsonFill& fill) {
  K8sVolumeMount m;
  if (!v.IsObject()) {
    if (!v.IsNull()) fill.typeError("volumeMounts", "object");
    return m;
  }
  jsonString(v, "name", m.Name, fill);
  jsonString(v, "mountPath", m.MountPath, fill);
  return m;
}

K8sContainerSpec decodeContainer(const JsonValue& v, JsonFill& fill) {
  K8sContainerSpec c;
  if (!v.IsObject()) {
    if (!v.IsNull()) fill.typeError("containers", "object");
    return c;
  }
  jsonString(v, "name", c.Name, fill);
  jsonStringList(v, "command", c.Command, fill);
  jsonStringList(v, "args", c.Args, fill);
  // Each array element is pushed, even an unreadable one, so positions in Env and VolumeMounts
  // follow the JSON array.
  jsonArray(v, "env", fill, [&](const JsonValue& e) { c.Env.push_back(decodeEnvVar(e, fill)); });
  jsonArray(v, "volumeMounts", fill,
            [&](const JsonValue& m) { c.VolumeMounts.push_back(decodeVolumeMount(m, fill)); });
  // Without a "resources" object, both Requests and Limits stay empty maps. Their values stay
  // quantity text, such as "250m".
  if (const JsonValue* r = jsonObject(v, "resources", fill)) {
    jsonStringMap(*r, "requests", c.Resources.Requests, fill);
    jsonStringMap(*r, "limits", c.Resources.Limits, fill);
  }
  return c;
}

K8sVolumeSpec decodeVolume(const JsonValue& v, JsonFill& fill) {
  K8sVolumeSpec vol;
  if (!v.IsObject()) {
    if (!v.IsNull()) fill.typeError("volumes", "object");
    return vol;
  }
  jsonString(v, "name", vol.Name, fill);
  // The volume sources are decoded independently, so a volume object carrying two of them gets two
  // present optionals.
  optionalObject(v, "hostPath", fill, vol.HostPath,
                 [&](const JsonValue& o, auto& s) { jsonString(o, "path", s.Path, fill); });
  optionalObject(
      v, "persistentVolumeClaim", fill, vol.PersistentVolumeClaim,
      [&](const JsonValue& o, auto& s) { jsonString(o, "claimName", s.ClaimName, fill); });
  // emptyDir has no fields read; only its presence is recorded.
  optionalObject(v, "emptyDir", fill, vol.EmptyDir, [](const JsonValue&, auto&) {});
  optionalObject(v, "configMap", fill, vol.ConfigMap,
                 [&](const JsonValue& o, auto& s) { jsonString(o, "name", s.Name, fill); });
  optionalObject(v, "secret", fill, vol.Secret, [&](const JsonValue& o, auto& s) {
    jsonString(o, "secretName", s.SecretName, fill);
  });
  return vol;
}

K8sContainerStatus decodeContainerStatus(const JsonValue& v, JsonFill& fill) {
  K8sContainerStatus st;
  if (!v.IsObject()) {
    if (!v.IsNull()) fill.typeError("containerStatuses", "object");
    return st;
  }
  jsonString(v, "name", st.Name, fill);
  jsonInt64(v, "restartCount", st.RestartCount, fill);
  // Only running and waiting are read from the current state; a current terminated state is not
  // decoded.
  if (const JsonValue* state = jsonObject(v, "state", fill)) {
    optionalObject(*state, "running", fill, st.StateRunning, [&](const JsonValue& o, auto& r) {
      jsonString(o, "startedAt", r.StartedAt, fill);
    });
    optionalObject(*state, "waiting", fill, st.StateWaiting,
                   [&](const JsonValue& o, auto& w) { jsonString(o, "reason", w.Reason, fill); });
  }
  // From the previous state, only terminated is kept, with its exit code and reason.
  if (const JsonValue* last = jsonObject(v, "lastState", fill))
    optionalObject(*last, "terminated", fill, st.LastStateTerminated,
                   [&](const JsonValue& o, auto& t) {
                     jsonInt64(o, "exitCode", t.ExitCode, fill);
                     jsonString(o, "reason", t.Reason, fill);
                   });
  return st;
}

K8sPodCondition decodeCondition(const JsonValue& v, JsonFill& fill) {
  K8sPodCondition c;
  if (!v.IsObject()) {
    if (!v.IsNull()) fill.typeError("conditions", "object");
    return c;
  }
  jsonString(v, "type", c.Type, fill);
  jsonString(v, "status", c.Status, fill);
  jsonString(v, "reason", c.Reason, fill);
  jsonString(v, "message", c.Message, fill);
  return c;
}

K8sEventItem decodeEvent(const JsonValue& v, JsonFill& fill) {
  K8sEventItem e;
  if (!v.IsObject()) {
    if (!v.IsNull()) fill.typeError("items", "object");
    return e;
  }
  // The pod that an event is about comes from involvedObject; type, reason and message come from
  // the event's top level.
  if (const JsonValue* obj = jsonObject(v, "involvedObject", fill)) {
    jsonString(*obj, "namespace", e.Namespace, fill);
    jsonString(*obj, "kind", e.Kind, fill);
    jsonString(*obj, "name", e.Name, fill);
  }
  jsonString(v, "type", e.Type, fill);
  jsonString(v, "reason", e.Reason, fill);
  jsonString(v, "message", e.Message, fill);
  return e;
}

K8sPodItem decodePod(const JsonValue& v, JsonFill& fill) {
  K8sPodItem pod;
  if (!v.IsObject()) {
    if (!v.IsNull()) fill.typeError("items", "object");
    return pod;
  }
  if (const JsonValue* meta = jsonObject(v, "metadata", fill)) {
    jsonString(*meta, "name", pod.Name, fill);
    jsonString(*meta, "namespace", pod.Namespace, fill);
  }
  if (const JsonValue* spec = jsonObject(v, "spec", fill)) {
    // A pod not yet bound to a node has no nodeName, so NodeName stays empty.
    jsonString(*spec, "nodeName", pod.NodeName, fill);
    jsonArray(*spec, "containers", fill,
              [&](const JsonValue& c) { pod.Containers.push_back(decodeContainer(c, fill)); });
    jsonArray(*spec, "volumes", fill,
              [&](const JsonValue& c) { pod.Volumes.push_back(decodeVolume(c, fill)); });
  }
  if (const JsonValue* status = jsonObject(v, "status", fill)) {
    // Phase and statuses are read independently of spec, so a pod lacking spec still keeps its
    // status fields.
    jsonString(*status, "phase", pod.Phase, fill);
    jsonArray(*status, "containerStatuses", fill, [&](const JsonValue& c) {
      pod.ContainerStatuses.push_back(decodeContainerStatus(c, fill));
    });
    jsonArray(*status, "conditions", fill,
              [&](const JsonValue& c) { pod.Conditions.push_back(decodeCondition(c, fill)); });
  }
  return pod;
}

// A node keeps only its name and the raw capacity map, e.g. {"cpu": "4", "memory": "16Gi"}, with
// the values left as text.
K8sNodeItem decodeNode(const JsonValue& v, JsonFill& fill) {
  K8sNodeItem node;
  if (!v.IsObject()) {
    if (!v.IsNull()) fill.typeError("items", "object");
    return node;
  }
  if (const JsonValue* meta = jsonObject(v, "metadata", fill))
    jsonString(*meta, "name", node.Name, fill);
  if (const JsonValue* status = jsonObject(v, "status", fill))
    jsonStringMap(*status, "capacity", node.Capacity, fill);
  return node;
}

}  // namespace

void decodeNodeList(const JsonValue& root, JsonFill& fill, K8sNodeList& out) {
  if (!root.IsObject()) {
    // The empty path reports the error at the document root.
    if (!root.IsNull()) fill.typeError("", "K8sNodeList");
    return;
  }
  jsonArray(root, "items", fill,
            [&](const JsonValue& v) { out.Items.push_back(decodeNode(v, fill)); });
}

void decodeNodeSummary(const JsonValue& root, JsonFill& fill, K8sNodeSummary& out) {
  if (!root.IsObject()) {
    if (!root.IsNull()) fill.typeError("", "K8sNodeSummary");
    return;
  }
  // Both node and node.fs must be objects; if either is missing, the byte counts keep whatever
  // `out` held, which is 0 for a fresh record.
  const JsonValue* node = jsonObject(root, "node", fill);
  const JsonValue* fs = node ? jsonObject(*node, "fs", fill) : nullptr;
  if (!fs) return;
  jsonUint64(*fs, "capacityBytes", out.CapacityBytes, fill);
  jsonUint64(*fs, "usedBytes", out.UsedBytes, fill);
}

// A null root gives an empty list with no error, the same as a listing with no items.
void decodePodList(const JsonValue& root, JsonFill& fill, K8sPodList& out) {
  if (!root.IsObject()) {
    if (!root.IsNull()) fill.typeError("", "K8sPodList");
    return;
  }
  jsonArray(root, "items", fill,
            [&](const JsonValue& v) { out.Items.push_back(decodePod(v, fill)); });
}

// A node without children keeps its whole value.
const JsonKeepTree& podListKeys() {
  // Built once on first call, as a function-local static; concurrent first calls are safe by the
  // language's rule for static locals. A key with an empty child list, like "emptyDir" or
  // "requests", keeps its whole value.
  static const JsonKeepTree tree{
      "",
      {{"items",
        {{"metadata", {{"name", {}}, {"namespace", {}}}},
         {"spec",
          {{"nodeName", {}},
           {"containers",
            {{"name", {}},
             {"command", {}},
             {"args", {}},
             {"env", {{"name", {}}, {"value", {}}}},
             {"volumeMounts", {{"name", {}}, {"mountPath", {}}}},
             {"resources", {{"requests", {}}, {"limits", {}}}}}},
           {"volumes",
            {{"name", {}},
             {"hostPath", {{"path", {}}}},
             {"persistentVolumeClaim", {{"claimName", {}}}},
             {"emptyDir", {}},
             {"configMap", {{"name", {}}}},
             {"secret", {{"secretName", {}}}}}}}},
         {"status",
          {{"phase", {}},
           {"containerStatuses",
            {{"name", {}},
             {"restartCount", {}},
             {"state", {{"running", {{"startedAt", {}}}}, {"waiting", {{"reason", {}}}}}},
             {"lastState", {{"terminated", {{"exitCode", {}}, {"reason", {}}}}}}}},
           {"conditions", {{"type", {}}, {"status", {}}, {"reason", {}}, {"message", {}}}}}}}}}};
  return tree;
}

// Events missing from "items", or an "items" that is not an array, leave the list empty.
void decodeEventList(const JsonValue& root, JsonFill& fill, K8sEventList& out) {
  if (!root.IsObject()) {
    if (!root.IsNull()) fill.typeError("", "K8sEventList");
    return;
  }
  jsonArray(root, "items", fill,
            [&](const JsonValue& v) { out.Items.push_back(decodeEvent(v, fill)); });
}

// Mirrors decodeEvent: involvedObject's three keys plus the event's type, reason and message.
const JsonKeepTree& eventListKeys() {
  static const JsonKeepTree tree{
      "",
      {{"items",
        {{"involvedObject", {{"namespace", {}}, {"kind", {}}, {"name", {}}}},
         {"type", {}},
         {"reason", {}},
         {"message", {}}}}}};
  return tree;
}

// Mirrors decodeNode, so everything in a node other than its name and capacity is skipped.
const JsonKeepTree& nodeListKeys() {
  static const JsonKeepTree tree{
      "", {{"items", {{"metadata", {{"name", {}}}}, {"status", {{"capacity", {}}}}}}}};
  return tree;
}

// Mirrors decodeNodeSummary: only node.fs capacityBytes and usedBytes survive.
const JsonKeepTree& nodeSummaryKeys() {
  static const JsonKeepTree tree{"",
                                 {{"node", {{"fs", {{"capacityBytes", {}}, {"usedBytes", {}}}}}}}};
  return tree;
}

}  // namespace pelorin
