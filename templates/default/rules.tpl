||set||title||Rules||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Filtering rules</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<p>Each new message is checked against these rules, top to bottom, when it is fetched.
A move or a delete ends the rules for that message. The rules are set up by your site's administrator.</p>
<div class="table-wrap" tabindex="0" role="region" aria-label="Your rules">
<table>
<caption class="sr-only">Your rules</caption>
<thead><tr><th scope="col">Rule</th><th scope="col">Field</th><th scope="col">Contains</th><th scope="col">Match case</th><th scope="col">Action</th><th scope="col">Folder</th><th scope="col">Forward to</th></tr></thead>
<tbody>
||begin_rules||
<tr><th scope="row" id="rule||n||">||n||</th>
<td><select disabled aria-labelledby="rule||n||" aria-label="Field"><option>||r_headers||</option></select></td>
<td>||r_contains||</td>
<td><input type="checkbox" disabled aria-label="Match case" ||r_iscase||></td>
<td><select disabled aria-label="Action"><option>||r_actions||</option></select></td>
<td><select disabled aria-label="Folder"><option>||r_folders||</option></select></td>
<td>||r_addr||</td></tr>
||end_rules||
</tbody>
</table>
</div>
<p><a href="||action||?cmd=list&amp;fld=0&amp;utoken=||utoken||">Back to your inbox</a></p>
</main>
||include||foot.inc||
