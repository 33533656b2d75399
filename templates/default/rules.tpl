||set||title||Rules||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Filtering rules</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
||ifdef||info_msg||
<p class="info" role="status">||info_msg||</p>
||endif||
<p>Each new message is checked against these rules, top to bottom, when it is fetched.
A move or a delete ends the rules for that message. To add a rule, fill in an empty row; to remove one, empty its text; then save.</p>
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<div class="table-wrap" tabindex="0" role="region" aria-label="Your rules">
<table>
<caption class="sr-only">Your rules</caption>
<thead><tr><th scope="col">Rule</th><th scope="col">Field</th><th scope="col">Contains</th><th scope="col">Match case</th><th scope="col">Action</th><th scope="col">Folder</th><th scope="col">Forward to</th></tr></thead>
<tbody>
||begin_rules||
<tr><th scope="row" id="rule||n||">||n||</th>
<td><select name="r_field_||n||" aria-label="Rule ||n||: field"><option>||r_headers||</option></select></td>
<td><input type="text" name="r_contains_||n||" value="||r_contains||" aria-label="Rule ||n||: contains" size="16"></td>
<td><input type="checkbox" name="r_case_||n||" value="on" aria-label="Rule ||n||: match case" ||r_iscase||></td>
<td><select name="r_action_||n||" aria-label="Rule ||n||: action"><option>||r_actions||</option></select></td>
<td><select name="r_folder_||n||" aria-label="Rule ||n||: folder"><option>||r_folders||</option></select></td>
<td><input type="text" inputmode="email" name="r_addr_||n||" value="||r_addr||" aria-label="Rule ||n||: forward to" size="16" autocapitalize="none" spellcheck="false"></td></tr>
||end_rules||
</tbody>
</table>
</div>
<div class="buttons"><button type="submit" name="rules_save" value="1">Save rules</button></div>
</form>
<p><a href="||action||?cmd=list&amp;fld=0&amp;utoken=||utoken||">Back to your inbox</a></p>
</main>
||include||foot.inc||
