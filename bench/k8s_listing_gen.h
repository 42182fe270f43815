// Generates realistic kubectl listings for the discovery benchmark: a node
// list, one stats summary per node and a pod list whose items carry what a
// real cluster returns (labels, annotations, managedFields, several
// containers with env, mounts and probes, volumes and container statuses).
#pragma once

#include <string>

#include <fmt/format.h>

namespace pelorin::bench {

inline std::string genNodeList(int nodes) {
  std::string out = "{\"apiVersion\":\"v1\",\"items\":[";
  for (int n = 0; n < nodes; ++n) {
    // A comma precedes every item but the first, keeping the array valid JSON; zero nodes give an
    // empty items array.
    if (n) out += ",";
    out += fmt::format(
        R"({{"apiVersion":"v1","kind":"Node","metadata":{{"annotations":{{"node.alpha.kubernetes.io/ttl":"0","volumes.kubernetes.io/controller-managed-attach-detach":"true"}},"creationTimestamp":"2026-11-02T03:14:15Z","labels":{{"kubernetes.io/arch":"amd64","kubernetes.io/hostname":"node-{0:03d}","kubernetes.io/os":"linux","node.kubernetes.io/instance-type":"m6i.2xlarge","topology.kubernetes.io/zone":"zone-{1}"}},"managedFields":[{{"apiVersion":"v1","fieldsType":"FieldsV1","fieldsV1":{{"f:metadata":{{"f:annotations":{{".":{{}},"f:node.alpha.kubernetes.io/ttl":{{}}}},"f:labels":{{".":{{}},"f:kubernetes.io/arch":{{}},"f:kubernetes.io/hostname":{{}}}}}}}},"manager":"kubelet","operation":"Update","time":"2026-11-02T03:14:15Z"}}],"name":"node-{0:03d}","resourceVersion":"91827{0}","uid":"5a0c8f2e-{0:04d}-4c3b-9a7e-3d2f1e0b9c8a"}},"spec":{{"podCIDR":"10.{2}.{3}.0/24"}},"status":{{"addresses":[{{"address":"10.0.{2}.{3}","type":"InternalIP"}},{{"address":"node-{0:03d}","type":"Hostname"}}],"allocatable":{{"cpu":"7800m","ephemeral-storage":"95551679124","memory":"31718248Ki","pods":"110"}},"capacity":{{"cpu":"8","ephemeral-storage":"103680236Ki","memory":"32318248Ki","pods":"110"}},"conditions":[{{"lastHeartbeatTime":"2026-12-16T08:59:00Z","lastTransitionTime":"2026-11-02T03:14:30Z","message":"kubelet is posting ready status","reason":"KubeletReady","status":"True","type":"Ready"}}],"images":[{{"names":["registry.local/app@sha256:0123456789abcdef","registry.local/app:1.4.2"],"sizeBytes":312345678}}],"nodeInfo":{{"architecture":"amd64","bootID":"b-{0}","containerRuntimeVersion":"containerd://1.7.13","kernelVersion":"5.15.0-101-generic","kubeProxyVersion":"v1.32.1","kubeletVersion":"v1.32.1","machineID":"m{0}","operatingSystem":"linux","osImage":"Ubuntu 22.04.4 LTS","systemUUID":"s{0}"}}}}}})", n,
        n % 3, n / 250, n % 250);
  }
  // Closes the items array and wraps it as a List, ending with a newline.
  out += "],\"kind\":\"List\",\"metadata\":{\"resourceVersion\":\"\"}}\n";
  return out;
}

// One stats summary for node n with an empty pods array. usedBytes is 10 GiB plus n × 100 MiB, so
// node 3 gives 10737418240 + 314572800 = 11051991040. The unsigned long long arithmetic keeps this
// from overflowing int.
inline std::string genNodeSummary(int n) {
  return fmt::format(
      R"({{"node":{{"nodeName":"node-{0:03d}","startTime":"2026-11-02T03:14:10Z","cpu":{{"time":"2026-12-16T09:00:00Z","usageNanoCores":812345678}},"memory":{{"time":"2026-12-16T09:00:00Z","workingSetBytes":7123456789}},"fs":{{"time":"2026-12-16T09:00:00Z","availableBytes":64424509440,"capacityBytes":107374182400,"usedBytes":{1}}}}},"pods":[]}})",
      n, 10737418240ULL + static_cast<unsigned long long>(n) * 104857600ULL);
}

/// A web server container without any JVM option.
inline std::string genWebContainer(int p) {
  // The image tag follows p % 10: p = 23 gives web-23 tag 1.25.3. The service-account mount name
  // carries p as in the Java container.
  return fmt::format(
      R"({{"name":"app","image":"registry.local/web-{0}:1.25.{1}","imagePullPolicy":"IfNotPresent","args":["nginx","-g","daemon off;"],"env":[{{"name":"WORKER_PROCESSES","value":"2"}}],"ports":[{{"containerPort":8080,"name":"http","protocol":"TCP"}}],"readinessProbe":{{"failureThreshold":3,"httpGet":{{"path":"/healthz","port":8080,"scheme":"HTTP"}},"periodSeconds":5,"successThreshold":1,"timeoutSeconds":1}},"resources":{{"limits":{{"cpu":"1","memory":"512Mi"}},"requests":{{"cpu":"200m","memory":"256Mi"}}}},"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","volumeMounts":[{{"mountPath":"/etc/app","name":"config","readOnly":true}},{{"mountPath":"/var/run/secrets/kubernetes.io/serviceaccount","name":"kube-api-access-{0}","readOnly":true}}]}})",
      p, p % 10);
}

/// One container of a pod; the first one is the Java application (or, with
/// `java` false, a web server).
inline std::string genContainer(int p, int c, bool java = true) {
  // Only container 0 changes with `java`; containers 1 and up are sidecars either way.
  if (c == 0 && !java) return genWebContainer(p);
  // Heap and memory figures cycle with p % 4. For p % 4 == 2: -Xms1024m, -Xmx2048m, a 3072Mi limit
  // and a 1536Mi request. The heap-dump path lies under /dumps, the mount of the "dumps" volume
  // listed further down.
  if (c == 0)
    return fmt::format(
        R"({{"name":"app","image":"registry.local/svc-{0}:1.4.{1}","imagePullPolicy":"IfNotPresent","command":["java","-Xms{2}m","-Xmx{3}m","-XX:MetaspaceSize=128m","-XX:MaxMetaspaceSize=256m","-XX:+HeapDumpOnOutOfMemoryError","-XX:HeapDumpPath=/dumps/java_pid%p.hprof","-XX:ErrorFile=/logs/hs_err_%p.log","-Djavax.net.ssl.keyStorePassword=changeit","-jar","/app/app.jar"],"env":[{{"name":"JAVA_OPTS","value":"-XX:+UseG1GC -XX:MaxGCPauseMillis=200"}},{{"name":"SPRING_PROFILES_ACTIVE","value":"prod"}},{{"name":"POD_NAME","valueFrom":{{"fieldRef":{{"apiVersion":"v1","fieldPath":"metadata.name"}}}}}},{{"name":"DB_PASSWORD","valueFrom":{{"secretKeyRef":{{"key":"password","name":"db-credentials"}}}}}}],"ports":[{{"containerPort":8080,"name":"http","protocol":"TCP"}},{{"containerPort":9090,"name":"metrics","protocol":"TCP"}}],"livenessProbe":{{"failureThreshold":3,"httpGet":{{"path":"/actuator/health/liveness","port":8080,"scheme":"HTTP"}},"initialDelaySeconds":60,"periodSeconds":10,"successThreshold":1,"timeoutSeconds":1}},"readinessProbe":{{"failureThreshold":3,"httpGet":{{"path":"/actuator/health/readiness","port":8080,"scheme":"HTTP"}},"periodSeconds":5,"successThreshold":1,"timeoutSeconds":1}},"resources":{{"limits":{{"cpu":"2","memory":"{4}Mi"}},"requests":{{"cpu":"500m","memory":"{5}Mi"}}}},"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","volumeMounts":[{{"mountPath":"/dumps","name":"dumps"}},{{"mountPath":"/logs","name":"logs"}},{{"mountPath":"/etc/app","name":"config","readOnly":true}},{{"mountPath":"/var/run/secrets/kubernetes.io/serviceaccount","name":"kube-api-access-{0}","readOnly":true}}]}})", p,
        p % 10, 512 + (p % 4) * 256, 1024 + (p % 4) * 512, 2048 + (p % 4) * 512,
        1024 + (p % 4) * 256);
  // Sidecar c is named "sidecar-c" with image tag 2.c, and has args but no command;
  // genContainerStatus uses the same names.
  return fmt::format(
      R"({{"name":"sidecar-{1}","image":"registry.local/proxy:2.{1}","args":["--config","/etc/proxy/proxy.yaml","--log-level","info"],"env":[{{"name":"NODE_IP","valueFrom":{{"fieldRef":{{"apiVersion":"v1","fieldPath":"status.hostIP"}}}}}}],"resources":{{"limits":{{"memory":"256Mi"}},"requests":{{"cpu":"100m","memory":"128Mi"}}}},"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","volumeMounts":[{{"mountPath":"/var/run/secrets/kubernetes.io/serviceaccount","name":"kube-api-access-{0}","readOnly":true}}]}})",
      p, c);
}

// The bulky nested field-ownership metadata a real pod carries. Only the ReplicaSet uid and the
// pod IP key depend on p.
inline std::string genManagedFields(int p) {
  // {1} = p / 250 % 250 and {2} = p % 250 are the same pieces genPod uses for the pod IP, so the
  // IP key here matches the pod's status.
  return fmt::format(
      R"([{{"apiVersion":"v1","fieldsType":"FieldsV1","fieldsV1":{{"f:metadata":{{"f:generateName":{{}},"f:labels":{{".":{{}},"f:app":{{}},"f:pod-template-hash":{{}},"f:team":{{}},"f:version":{{}}}},"f:ownerReferences":{{".":{{}},"k:{{\"uid\":\"rs-{0}\"}}":{{}}}}}},"f:spec":{{"f:containers":{{"k:{{\"name\":\"app\"}}":{{".":{{}},"f:command":{{}},"f:env":{{".":{{}},"k:{{\"name\":\"JAVA_OPTS\"}}":{{".":{{}},"f:name":{{}},"f:value":{{}}}}}},"f:image":{{}},"f:imagePullPolicy":{{}},"f:livenessProbe":{{".":{{}},"f:failureThreshold":{{}},"f:httpGet":{{".":{{}},"f:path":{{}},"f:port":{{}}}}}},"f:name":{{}},"f:ports":{{".":{{}},"k:{{\"containerPort\":8080,\"protocol\":\"TCP\"}}":{{".":{{}},"f:containerPort":{{}}}}}},"f:resources":{{".":{{}},"f:limits":{{".":{{}},"f:cpu":{{}},"f:memory":{{}}}},"f:requests":{{".":{{}},"f:cpu":{{}},"f:memory":{{}}}}}},"f:volumeMounts":{{".":{{}},"k:{{\"mountPath\":\"/dumps\"}}":{{".":{{}},"f:mountPath":{{}},"f:name":{{}}}}}}}}}},"f:dnsPolicy":{{}},"f:enableServiceLinks":{{}},"f:restartPolicy":{{}},"f:schedulerName":{{}},"f:securityContext":{{}},"f:terminationGracePeriodSeconds":{{}},"f:volumes":{{".":{{}},"k:{{\"name\":\"dumps\"}}":{{".":{{}},"f:name":{{}},"f:persistentVolumeClaim":{{".":{{}},"f:claimName":{{}}}}}}}}}}}},"manager":"kube-controller-manager","operation":"Update","time":"2026-12-16T07:59:50Z"}},{{"apiVersion":"v1","fieldsType":"FieldsV1","fieldsV1":{{"f:status":{{"f:conditions":{{"k:{{\"type\":\"ContainersReady\"}}":{{".":{{}},"f:lastProbeTime":{{}},"f:lastTransitionTime":{{}},"f:status":{{}},"f:type":{{}}}},"k:{{\"type\":\"Ready\"}}":{{".":{{}},"f:lastProbeTime":{{}},"f:lastTransitionTime":{{}},"f:status":{{}},"f:type":{{}}}}}},"f:containerStatuses":{{}},"f:hostIP":{{}},"f:phase":{{}},"f:podIP":{{}},"f:podIPs":{{".":{{}},"k:{{\"ip\":\"10.244.{1}.{2}\"}}":{{".":{{}},"f:ip":{{}}}}}},"f:startTime":{{}}}}}},"manager":"kubelet","operation":"Update","subresource":"status","time":"2026-12-16T08:00:01Z"}}])", p,
      p / 250 % 250, p % 250);
}

inline std::string genContainerStatus(int p, int c) {
  // Produces the same container names as genContainer, so each status pairs with its container.
  std::string name = c == 0 ? std::string("app") : fmt::format("sidecar-{}", c);
  // Pods with p % 7 == 0 get an OOMKilled last state with exit code 137 and a restart count of 3;
  // the others get an empty last state and 0. The text is passed as an argument, not as the format
  // string, so its single braces need no doubling.
  std::string last =
      p % 7 == 0
          ? R"({"terminated":{"containerID":"containerd://old","exitCode":137,"finishedAt":"2026-12-16T07:59:00Z","reason":"OOMKilled","startedAt":"2026-12-16T07:00:00Z"}})"
          : "{}";
  return fmt::format(
      R"({{"containerID":"containerd://{0:08x}{1}","image":"registry.local/x:1","imageID":"registry.local/x@sha256:0123456789abcdef0123456789abcdef","lastState":{2},"name":"{3}","ready":true,"restartCount":{4},"started":true,"state":{{"running":{{"startedAt":"2026-12-16T08:00:{5:02d}Z"}}}}}})",
      p, c, last, name, p % 7 == 0 ? 3 : 0, p % 60);
}

/// Pod number `p`, named "svc-P-..." when it runs Java, "web-P-..." otherwise.
inline std::string genPod(int p, int nodes, int namespaces, bool java = true) {
  std::string containers, statuses;
  // Every pod has three containers: "app" plus sidecar-1 and sidecar-2.
  int count = 3;
  for (int c = 0; c < count; ++c) {
    // Containers and statuses get their separators together, so the two arrays stay the same
    // length and order.
    if (c) containers += ",", statuses += ",";
    containers += genContainer(p, c, java);
    statuses += genContainerStatus(p, c);
  }
  // Format arguments: {0} = p, {1} = p % nodes, {2} = p % namespaces, {3} = p % 10, {4} to {6} the
  // pieces built above, {7} and {8} the IP pieces, {9} the name prefix. For p = 10437 with 500
  // nodes and 20 namespaces, this gives svc-10437-7d9f6c-10437 in team-17 on node-437, version
  // 1.4.7, pod IP 10.244.41.187. The nodeName padding matches genNodeList's names.
  return fmt::format(
      R"({{"apiVersion":"v1","kind":"Pod","metadata":{{"annotations":{{"kubectl.kubernetes.io/restartedAt":"2026-12-16T07:59:00Z","prometheus.io/port":"9090","prometheus.io/scrape":"true"}},"creationTimestamp":"2026-12-16T07:59:50Z","generateName":"{9}-{0}-7d9f6c-","labels":{{"app":"{9}-{0}","pod-template-hash":"7d9f6c","team":"team-{2}","version":"1.4.{3}"}},"managedFields":{4},"name":"{9}-{0}-7d9f6c-{0:05d}","namespace":"team-{2}","ownerReferences":[{{"apiVersion":"apps/v1","blockOwnerDeletion":true,"controller":true,"kind":"ReplicaSet","name":"{9}-{0}-7d9f6c","uid":"rs-{0}"}}],"resourceVersion":"{0}1001","uid":"0c8f2e{0:06d}-4c3b-9a7e-3d2f1e0b9c8a"}},"spec":{{"containers":[{5}],"dnsPolicy":"ClusterFirst","enableServiceLinks":true,"nodeName":"node-{1:03d}","preemptionPolicy":"PreemptLowerPriority","priority":0,"restartPolicy":"Always","schedulerName":"default-scheduler","securityContext":{{}},"serviceAccount":"default","serviceAccountName":"default","terminationGracePeriodSeconds":30,"tolerations":[{{"effect":"NoExecute","key":"node.kubernetes.io/not-ready","operator":"Exists","tolerationSeconds":300}},{{"effect":"NoExecute","key":"node.kubernetes.io/unreachable","operator":"Exists","tolerationSeconds":300}}],"volumes":[{{"name":"dumps","persistentVolumeClaim":{{"claimName":"dumps-{0}"}}}},{{"emptyDir":{{}},"name":"logs"}},{{"configMap":{{"defaultMode":420,"name":"svc-{0}-config"}},"name":"config"}},{{"name":"kube-api-access-{0}","projected":{{"defaultMode":420,"sources":[{{"serviceAccountToken":{{"expirationSeconds":3607,"path":"token"}}}},{{"configMap":{{"items":[{{"key":"ca.crt","path":"ca.crt"}}],"name":"kube-root-ca.crt"}}}}]}}}}]}},"status":{{"conditions":[{{"lastProbeTime":null,"lastTransitionTime":"2026-12-16T08:00:01Z","status":"True","type":"Initialized"}},{{"lastProbeTime":null,"lastTransitionTime":"2026-12-16T08:00:21Z","status":"True","type":"Ready"}},{{"lastProbeTime":null,"lastTransitionTime":"2026-12-16T08:00:21Z","status":"True","type":"ContainersReady"}},{{"lastProbeTime":null,"lastTransitionTime":"2026-12-16T07:59:50Z","status":"True","type":"PodScheduled"}}],"containerStatuses":[{6}],"hostIP":"10.0.{7}.{8}","phase":"Running","podIP":"10.244.{7}.{8}","podIPs":[{{"ip":"10.244.{7}.{8}"}}],"qosClass":"Burstable","startTime":"2026-12-16T07:59:50Z"}}}})",
      p, p % nodes, p % namespaces, p % 10, genManagedFields(p), containers, statuses,
      p / 250 % 250, p % 250, java ? "svc" : "web");
}

// Never passes `java`, so every pod in the listing is a Java "svc-" pod; web pods come only from
// calling genPod directly with false.
inline std::string genPodList(int pods, int nodes, int namespaces) {
  std::string out = "{\"apiVersion\":\"v1\",\"items\":[";
  for (int p = 0; p < pods; ++p) {
    if (p) out += ",";
    out += genPod(p, nodes, namespaces);
  }
  out += "],\"kind\":\"List\",\"metadata\":{\"resourceVersion\":\"\"}}\n";
  return out;
}

/// A node's system log: 400 ordinary lines; every tenth node also has
/// out-of-memory lines.
inline std::string genNodeLog(int n, int namespaces) {
  std::string out;
  for (int i = 0; i < 400; ++i) {
    out += fmt::format(
        "Dec 16 08:{:02d}:{:02d} node-{:03d} kubelet[1234]: I1216 08:00:00.000000 1234 "
        "kubelet.go:2400] \"SyncLoop (PLEG): event for pod\" pod=\"team-{}/web-{}\"\n",
        i / 60 % 60, i % 60, n, i % namespaces, i);
    if (n % 10 == 0 && i % 100 == 50)
      out += fmt::format(
          "Dec 16 08:{:02d}:{:02d} node-{:03d} kernel: java invoked oom-killer: "
          "gfp_mask=0x100cca(GFP_HIGHUSER_MOVABLE), order=0, oom_score_adj=968\n",
          i / 60 % 60, i % 60, n);
  }
  return out;
}

}  // namespace pelorin::bench
