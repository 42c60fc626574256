// One XML-RPC call with Node's xmlrpc package over a Unix socket:
//   node call.js SOCKET METHOD JSON-PARAMS
// prints {"result": ...}, {"fault": code} or {"error": message} as JSON.
"use strict";
const xmlrpc = require("xmlrpc");

const [socketPath, method, params] = process.argv.slice(2);
const client = xmlrpc.createClient({ socketPath, path: "/RPC2" });
client.methodCall(method, JSON.parse(params), (error, value) => {
  if (error && error.faultCode !== undefined) console.log(JSON.stringify({ fault: error.faultCode }));
  else if (error) console.log(JSON.stringify({ error: String(error.message) }));
  else console.log(JSON.stringify({ result: value === undefined ? null : value }));
});
